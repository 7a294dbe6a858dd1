#include "cvn-types/redact.hpp"

#include <gtest/gtest.h>

namespace cvn::types {
namespace {

TEST(RedactSensitiveText, ReplacesEachSecretShape) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"my password: hunter2 ok", "my password: [secret] ok"},
        {"use token=abc123 now", "use token=[secret] now"},
        {"Password=Geheim", "Password=[secret]"},
        {"api_key sk-live", "api_key [secret]"},
        {"passcode 4711", "passcode [secret]"},
        {"passwords are hard", "passwords are hard"},
        {"write to ana@example.org today", "write to [email] today"},
        {"@handle.name stays", "@handle.name stays"},
        {"see https://shop.example/cart?id=5&x=1 please", "see https://shop.example/cart?[\u2026] please"},
        {"see https://shop.example/a#frag", "see https://shop.example/a?[\u2026]"},
        {"see https://shop.example/cart", "see https://shop.example/cart"},
        {"key abcdefghijklmnopqrstuvw1 end", "key [secret] end"},
        {"key (abcdefghijklmnopqrstuvw1) end", "key [secret] end"},
        {"key abcdefghijklmnopqrstuvwx end", "key abcdefghijklmnopqrstuvwx end"},  // no digit
        {"IBAN DE12 3456 7890 1234 5678 90 now", "IBAN [number] now"},
        {"call 1234567 now", "call 1234567 now"},
        {"call 1-2-3-4-5-6-7-8 now", "call [number] now"},
        {"ref 12345678", "ref [number]"},
        {"ab  \t cd\n\nef", "ab cd ef"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_sensitive_text(c.in, 1000), c.want) << c.in;
}

TEST(RedactSensitiveText, CutsAtLimitOnACharacterBoundary) {
    EXPECT_EQ(redact_sensitive_text("anything", 0), "");
    EXPECT_EQ(redact_sensitive_text("aä", 2), "a");
    EXPECT_EQ(redact_sensitive_text("hello world again", 8), "hello wo");
    // A number cut in half by the limit is replaced whole before the cut.
    EXPECT_EQ(redact_sensitive_text("id 1234567890123", 10), "id [number");
}

TEST(RedactSensitiveText, StopsStartingWordsOnceTheLimitIsReached) {
    // The second word starts before the limit and is written whole before the
    // cut; a word after the limit is never started, so its secret is not read.
    EXPECT_EQ(redact_sensitive_text("abc password hunter2", 4), "abc ");
}

}  // namespace
}  // namespace cvn::types
