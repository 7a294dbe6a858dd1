#include "shell/address.hpp"

#include <gtest/gtest.h>

namespace cvn::shell {
namespace {

TEST(Address, NormalizeTypedText) {
  struct Case {
    const char* typed;
    std::string want;
  };
  const std::string search = std::string(kWebSearchUrl);
  const Case cases[] = {
      {"   ", "about:blank"},
      {"", "about:blank"},
      {"HTTPS://Example.COM/A", "HTTPS://Example.COM/A"},
      {"JavaScript:alert(1)", "JavaScript:alert(1)"},
      {"about:config", "about:config"},
      {"data:text/plain,hi", "data:text/plain,hi"},
      {"chrome-extension+x.y://id/page", "chrome-extension+x.y://id/page"},
      {"localhost", "http://localhost"},
      {"localhost:8080/path", "http://localhost:8080/path"},
      {"LocalHost:3000", "http://LocalHost:3000"},
      {"localhostess.com", "https://localhostess.com"},
      {"localhostess", search + "localhostess"},
      {"192.168.1.20:8000/x", "http://192.168.1.20:8000/x"},
      {"999.1.2.3", "http://999.1.2.3"},
      {"10.0.0", "https://10.0.0"},
      {"C:\\Users\\me\\a b.txt", "file:///C:/Users/me/a%20b.txt"},
      {"\\\\server\\share\\f.txt", "file://server/share/f.txt"},
      {"/home/me/notes.html", "file:///home/me/notes.html"},
      {"example.com and more", search + "example%2Ecom%20and%20more"},
      {"word", search + "word"},
      {"example.com", "https://example.com"},
      {"a.b", search + "a%2Eb"},
      {"  example.org/path?q=1  ", "https://example.org/path?q=1"},
      {"caf\xc3\xa9 au lait", search + "caf%C3%A9%20au%20lait"},
      {"\xe2\x80\x83x.com", "https://x.com"},  // an em space at the start is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_address(c.typed), c.want) << c.typed;
}

TEST(Address, KindsOfInput) {
  EXPECT_TRUE(looks_like_ipv4_host("1.2.3.4"));
  EXPECT_TRUE(looks_like_ipv4_host("1.2.3.4:80"));
  EXPECT_FALSE(looks_like_ipv4_host("1.2.3"));
  EXPECT_FALSE(looks_like_ipv4_host("1.2.3.4.5"));
  EXPECT_FALSE(looks_like_ipv4_host("1.2..4"));
  EXPECT_FALSE(looks_like_ipv4_host("1.2.3.1234"));
  EXPECT_TRUE(looks_like_windows_path("C:/x"));
  EXPECT_TRUE(looks_like_windows_path("\\\\"));
  EXPECT_FALSE(looks_like_windows_path("\\"));
  EXPECT_FALSE(looks_like_windows_path("C:"));
  EXPECT_EQ(file_path_to_url("\\\\"), std::nullopt);
  EXPECT_EQ(file_path_to_url("relative\\path"), std::nullopt);
  EXPECT_TRUE(looks_like_domain("a.bc"));
  EXPECT_FALSE(looks_like_domain(".abc"));
  EXPECT_FALSE(looks_like_domain("a. c"));
  EXPECT_FALSE(looks_like_domain("a.c"));
}

TEST(Address, HostOfAndEscaping) {
  EXPECT_EQ(host_of("https://www.www.Example.com/a"), "example.com");
  EXPECT_EQ(host_of("http://sub.example.org:8080/"), "sub.example.org");
  EXPECT_EQ(host_of("about:blank"), "");
  EXPECT_EQ(host_of("not a url"), "not a url");
  EXPECT_EQ(html_escape("\"&'<>"), "&quot;&amp;&#39;&lt;&gt;");
  EXPECT_EQ(html_escape(""), "");
  EXPECT_EQ(html_escape("plain é"), "plain é");
  EXPECT_EQ(percent_encode_all("/app/usage"), "%2Fapp%2Fusage");
  EXPECT_EQ(percent_decode_lossy("a%20b%2"), "a b%2");
  EXPECT_EQ(percent_decode_lossy("%ff+x"), "\xef\xbf\xbd+x");
  EXPECT_EQ(percent_decode_lossy("%C3%A9"), "é");
}

}  // namespace
}  // namespace cvn::shell
