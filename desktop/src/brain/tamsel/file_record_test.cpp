#include "brain/tamsel/file_record.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "common/json.hpp"
#include "support/temp_dir.hpp"

namespace cvn::tamsel {
namespace {

FileRecord record_of(const std::string& path, const std::string& bytes, std::string type = "text/markdown; charset=utf-8") {
  return FileRecord{path, std::move(type), bytes.size(), common::sha256_hex(bytes)};
}

TEST(SkillFileRecords, JsonFormsKeepTheFourKeysInOrder) {
  const FileRecord r{"references/a.md", "text/markdown; charset=utf-8", 3, std::string(64, 'a')};
  std::string text = "x";
  write_file_record_json(r, text);
  EXPECT_EQ(text, R"(x{"path":"references/a.md","contentType":"text/markdown; charset=utf-8","byteLen":3,"sha256":")" +
                      std::string(64, 'a') + "\"}");
  EXPECT_EQ(json::dump(file_record_to_value(r)), text.substr(1));
  auto back = read_file_record(*json::parse(R"({"sha256":"s","extra":1,"byteLen":18446744073709551615,"contentType":"c","path":"p"})"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->byte_len, 18446744073709551615u);
  EXPECT_EQ(json::dump(file_record_to_value(*back)),
            R"({"path":"p","contentType":"c","byteLen":18446744073709551615,"sha256":"s"})");
  EXPECT_FALSE(read_file_record(*json::parse(R"({"path":"p","contentType":"c","byteLen":1})")));
  EXPECT_FALSE(read_file_record(*json::parse(R"({"path":"p","contentType":"c","byteLen":-1,"sha256":"s"})")));
}

TEST(SkillFileRecords, PathRules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"references/guide.md", true},
      {"assets/img/logo.PNG", true},
      {"tests/a/b/c/d/e.txt", true},
      {"tests/a/b/c/d/e/f.txt", false},
      {"guide.md", false},
      {"References/guide.md", false},
      {"/references/guide.md", false},
      {"references//guide.md", false},
      {"references/./guide.md", false},
      {"references/a..b/guide.md", false},
      {"references/.GIT/x.md", false},
      {"references/dir./x.md", false},
      {"references/dir /x.md", false},
      {"references/a\\b.md", false},
      {"references/a:b.md", false},
      {"references/a\"b.md", false},
      {"references/a<b.md", false},
      {"references/a\x7f.md", false},
      {"references/a\u0085.md", false},
      {"references/.hidden.md", false},
      {"references/what?.md", false},
      {"references/noext", false},
      {"references/ext.abcdefghijk", false},
      {"references/ext.", false},
      {"references/con.md", false},
      {"references/Com7.txt.md", false},
      {"references/com.md", true},
      {"references/" + std::string(101, 'd') + "/x.md", false},
      {"references/" + std::string(97, 'n') + ".md", true},
      {"references/" + std::string(98, 'n') + ".md", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(is_valid_skill_file_path(path), ok) << path;
}

TEST(SkillFileRecords, KindsSizesAndTheListAsAWhole) {
  EXPECT_EQ(file_kind_for("a/b.JPEG")->content_type, "image/jpeg");
  EXPECT_EQ(file_kind_for("a/b.yaml")->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(file_kind_for("a/b.docx")->max_bytes, 4194304u);
  EXPECT_FALSE(file_kind_for("a/b.sh"));

  EXPECT_TRUE(check_file_record(record_of("references/a.md", "abc")));
  EXPECT_FALSE(check_file_record(record_of("references/a.md", "abc", "text/plain; charset=utf-8")));
  EXPECT_FALSE(check_file_record(record_of("references/a.md", "")));
  EXPECT_FALSE(check_file_record(record_of("scripts/a.md", "abc")));
  EXPECT_FALSE(check_file_record(record_of("references/a.exe", "abc", "application/octet-stream")));
  auto big = record_of("references/a.md", "x");
  big.byte_len = 262145;
  EXPECT_FALSE(check_file_record(big));
  auto upper = record_of("references/a.md", "abc");
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_FALSE(check_file_record(upper));

  std::vector<FileRecord> list{record_of("references/A.md", "1"), record_of("references/a.md", "2")};
  EXPECT_FALSE(check_file_records(list));
  list.pop_back();
  EXPECT_TRUE(check_file_records(list));
  for (int i = 0; i < 49; ++i) list.push_back(record_of("references/f" + std::to_string(i) + ".md", "x"));
  EXPECT_FALSE(check_file_records(list));
  std::vector<FileRecord> heavy;
  for (int i = 0; i < 3; ++i) {
    auto r = record_of("assets/p" + std::to_string(i) + ".pdf", "x", "application/pdf");
    r.byte_len = 3000000;
    heavy.push_back(r);
  }
  EXPECT_FALSE(check_file_records(heavy));
}

TEST(SkillFileRecords, ReadBackProvesEachFileByItsDigest) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "references");
  test::write_file(dir / "references/a.md", "alpha");
  test::write_file(dir / "references/b.md", "bravo");
  std::vector<FileRecord> records{record_of("references/a.md", "alpha"), record_of("references/b.md", "bravo")};
  auto files = read_skill_package_files(dir.path(), records);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (std::vector<std::string>{"alpha", "bravo"}));

  const std::string not_it = " is not the file that came with the skill: import the skill again.";
  test::write_file(dir / "references/b.md", "brave");  // same length, one byte changed
  EXPECT_EQ(read_skill_package_files(dir.path(), records).error(), "references/b.md" + not_it);

  test::write_file(dir / "references/b.md", "bravo");
  auto shouting = records;
  for (auto& c : shouting[0].sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(read_skill_package_files(dir.path(), shouting).error(), "references/a.md" + not_it);

  test::write_file(dir / "secret.md", "alpha");
  const std::vector<FileRecord> escaping{record_of("references/../secret.md", "alpha")};
  EXPECT_EQ(read_skill_package_files(dir.path(), escaping).error(), "references/../secret.md" + not_it);
  const std::vector<FileRecord> missing{record_of("references/c.md", "c")};
  EXPECT_FALSE(read_skill_package_files(dir.path(), missing));
}

}  // namespace
}  // namespace cvn::tamsel
