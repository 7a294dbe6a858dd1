#include "cvn-types/words.hpp"

#include <gtest/gtest.h>

namespace cvn::types {
namespace {

TEST(ContainsWord, MatchesOnlyBetweenNonAlphanumerics) {
    struct Case {
        std::string_view text, word;
        bool want;
    };
    const Case cases[] = {
        {"upgrade now", "pay", false},
        {"pay now", "pay", true},
        {"prepay", "pay", false},
        {"prepay, then pay", "pay", true},  // the search goes on after a failed occurrence
        {"pay2", "pay", false},
        {"über-pay", "pay", true},
        {"grüßpay", "pay", false},  // letters of any script count
        {"konto schließen!", "konto schließen", true},
        {"احذفالملف", "احذف", true},  // Arabic matches inside a longer word
        {"", "pay", false},
        {"pay", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_word(c.text, c.word), c.want) << c.text << " / " << c.word;
}

TEST(LowerMapped, KeepsPositionsOfCharactersWhoseLengthChanges) {
    // U+0130 (two bytes) lower-cases to "i" (one byte); U+212A KELVIN SIGN
    // (three bytes) to "k" (one byte).
    const std::string text = "\u0130X \u212AY";
    auto l = lower_mapped(text);
    EXPECT_EQ(l.text, "ix ky");
    ASSERT_EQ(l.source.size(), l.text.size() + 1);
    EXPECT_EQ(l.source[2], 3u);  // the space after "İX"
    EXPECT_EQ(l.source[3], 4u);  // the Kelvin sign
    EXPECT_EQ(l.source[4], 7u);  // "Y"
    EXPECT_EQ(l.source[5], text.size());
}

TEST(CutBytes, NeverSplitsACharacter) {
    EXPECT_EQ(cut_bytes("aäb", 2), "a");
    EXPECT_EQ(cut_bytes("aäb", 3), "aä");
    EXPECT_EQ(cut_bytes("abc", 10), "abc");
    EXPECT_EQ(cut_bytes("äbc", 0), "");
}

TEST(SplitWhiteSpace, GivesWordsWithOffsets) {
    auto w = split_white_space("  a\u00A0bc\t d ");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].offset, 2u);
    EXPECT_EQ(w[0].word, "a");
    EXPECT_EQ(w[1].word, "bc");
    EXPECT_EQ(w[2].word, "d");
}

}  // namespace
}  // namespace cvn::types
