#include "common/url_host.hpp"

#include <gtest/gtest.h>

namespace cvn::common {
namespace {

struct Case {
  const char* url;
  const char* host;
};

TEST(ExtractUrlHost, NotAnAbsoluteUrlOrNoHost) {
  const Case cases[] = {
      {"", ""},
      {"plain words", ""},
      {"example.com", ""},
      {"example.com/path", ""},
      {"localhost:8080", ""},          // "localhost" reads as a scheme with no authority
      {"1http://example.com", ""},
      {"mailto:someone@example.com", ""},
      {"javascript:alert(1)", ""},
      {"data:text/html,hi", ""},
      {"http://", ""},
      {"http://@/", ""},
      {"https://user@:443/", ""},
      {"file:///etc/passwd", ""},
      {"file://localhost/etc/passwd", ""},
      {"file://C:/Windows", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_url_host(c.url), c.host) << c.url;
}

TEST(ExtractUrlHost, DomainsAreLowerCasedWithoutPortOrCredentials) {
  const Case cases[] = {
      {"https://example.com", "example.com"},
      {"HTTPS://WWW.Example.COM/Path?Q=1#F", "www.example.com"},
      {"https://example.com:8443/path", "example.com"},
      {"http://example.com:/", "example.com"},
      {"http://user:pa@ss@host.example:80/", "host.example"},
      {"wss://chat.example/socket", "chat.example"},
      {"ftp://files.example/", "files.example"},
      {"http://EXAMPLE.com./", "example.com."},
      {"http://a..b/", "a..b"},
      {"http://-dash.example/", "-dash.example"},
      {"file://Server/share/file.txt", "server"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_url_host(c.url), c.host) << c.url;
}

TEST(ExtractUrlHost, ToleratesWhatBrowsersTolerate) {
  const Case cases[] = {
      {"  https://example.com/  ", "example.com"},
      {"\x01https://example.com\x1f", "example.com"},
      {"ht\ntp://exa\tmple.com/", "example.com"},
      {"http:\\\\example.com\\path", "example.com"},
      {"http:example.com/path", "example.com"},
      {"https:///example.com/", "example.com"},
      {"http://%65xample.%43OM/", "example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_url_host(c.url), c.host) << c.url;
}

TEST(ExtractUrlHost, InvalidHostsAndPortsGiveEmpty) {
  const Case cases[] = {
      {"http://ex ample.com/", ""},
      {"http://exa%2Fmple.com/", ""},
      {"http://exa%zzmple.com/", ""},
      {"http://exa%00mple.com/", ""},
      {"http://host.example:99999/", ""},
      {"http://host.example:80a/", ""},
      {"http://host^name/", ""},
      {"http://\xff\xfe.example/", ""},     // invalid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(extract_url_host(c.url), c.host) << c.url;
}

TEST(ExtractUrlHost, InternationalNamesInAsciiForm) {
  const Case cases[] = {
      {"https://Bücher.DE/katalog", "xn--bcher-kva.de"},
      {"https://BÜCHER.de", "xn--bcher-kva.de"},
      {"http://faß.de/", "xn--fa-hia.de"},               // non-transitional: ß stays
      {"http://b%C3%BCcher.de/", "xn--bcher-kva.de"},
      {"http://example\u3002com/", "example.com"},          // ideographic full stop
      {"http://www.例え.jp/", "www.xn--r8jz45g.jp"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_url_host(c.url), c.host) << c.url;
}

TEST(ExtractUrlHost, IpAddresses) {
  const Case cases[] = {
      {"http://127.0.0.1:8080/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://1.2.3.4./", "1.2.3.4"},
      {"http://192.168.0.257/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://example.123/", ""},
      {"http://4294967296/", ""},
      {"http://[::1]:3000/", "[::1]"},
      {"http://[2001:DB8:0:0:0:0:0:1]/", "[2001:db8::1]"},
      {"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[1:2:3:4:5:6:7:0]/", "[1:2:3:4:5:6:7:0]"},
      {"http://[::ffff:192.0.2.128]/", "[::ffff:c000:280]"},
      {"http://[::]/", "[::]"},
      {"http://[::1/", ""},
      {"http://[::1]x/", ""},
      {"http://[v1.fe]/", ""},
      {"http://[fe80::1%25eth0]/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_url_host(c.url), c.host) << c.url;
}

TEST(ExtractUrlHost, OtherSchemesKeepTheHostAsWritten) {
  const Case cases[] = {
      {"ssh://git@Example.COM:22/repo", "Example.COM"},
      {"foo://hé/", "h%C3%A9"},
      {"foo://h%C3%A9/", "h%C3%A9"},
      {"foo://[::1]/", "[::1]"},
      {"foo://a b/", ""},
      {"foo:///path", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_url_host(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace cvn::common
