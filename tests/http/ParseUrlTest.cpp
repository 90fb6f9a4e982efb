// ParseUrl against the URL shapes the agent meets, and the connect rules
// that follow from its answer.
#include <gtest/gtest.h>

#include <climits>

#include "http/HttpClient.h"

namespace quorvin {
namespace {

struct UrlCase {
    const char* url;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    long port;
    const char* path;
};

class ParseUrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTable, SplitsIntoParts) {
    const UrlCase& c = GetParam();
    std::string scheme = "x", user = "x", password = "x", host = "x", path = "x";
    long port = -7;
    EXPECT_TRUE(ParseUrl(c.url, scheme, user, password, host, port, path));
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ParseUrlTable,
    ::testing::Values(
        UrlCase{"http://img.example.com/a.jpg", "http", "", "", "img.example.com", 80, "/a.jpg"},
        UrlCase{"https://img.example.com:8443/p?q=1", "https", "", "", "img.example.com", 8443, "/p?q=1"},
        UrlCase{"https://img.example.com/p", "https", "", "", "img.example.com", 443, "/p"},
        // No scheme: "http", and the colon before the port is not taken for one.
        UrlCase{"img.example.com:81/x/y.png", "http", "", "", "img.example.com", 81, "/x/y.png"},
        UrlCase{"ftp://bob:pa55@files.example.com/dir/f.txt", "ftp", "bob", "pa55", "files.example.com", 21,
                "/dir/f.txt"},
        UrlCase{"ftp://bob:pa55@files.example.com:2121/f", "ftp", "bob", "pa55", "files.example.com", 2121, "/f"},
        // A user without a password is not user information at all.
        UrlCase{"http://bob@h.example/x", "http", "", "", "h.example", 80, "/x"},
        // User information comes only from the authority: an at sign in the
        // path or the query leaves the host alone.
        UrlCase{"http://h.example/a@b.example/c", "http", "", "", "h.example", 80, "/a@b.example/c"},
        UrlCase{"http://h.example/mail@x", "http", "", "", "h.example", 80, "/mail@x"},
        UrlCase{"http://u:p@h.example/x@y", "http", "u", "p", "h.example", 80, "/x@y"},
        UrlCase{"h.example/u:p@x", "http", "", "", "h.example", 80, "/u:p@x"},
        UrlCase{"http://h.example", "http", "", "", "h.example", 80, "/"},
        UrlCase{"http://h.example:8080", "http", "", "", "h.example", 8080, "/"},
        // The port follows the atol rules.
        UrlCase{"http://h.example:8x/z", "http", "", "", "h.example", 8, "/z"},
        UrlCase{"http://h.example:/z", "http", "", "", "h.example", 0, "/z"},
        UrlCase{"http://h.example:99999999999999/z", "http", "", "", "h.example", INT_MAX, "/z"},
        // Only "https" and "ftp" exactly have ports of their own.
        UrlCase{"HTTPS://h.example/", "HTTPS", "", "", "h.example", 80, "/"},
        UrlCase{"gopher://h.example/1", "gopher", "", "", "h.example", 80, "/1"},
        UrlCase{"", "http", "", "", "", 80, "/"}));

TEST(ParseUrl, CutsLongPartsAndSaysSo) {
    std::string scheme, user, password, host, path;
    long port = 0;
    const std::string longHost(1500, 'h');
    EXPECT_FALSE(ParseUrl("http://" + longHost + "/p", scheme, user, password, host, port, path));
    EXPECT_EQ(host.size(), kUrlPartMax);
    EXPECT_EQ(path, "/p");
    EXPECT_FALSE(ParseUrl("http://h/" + std::string(2000, 'p'), scheme, user, password, host, port, path));
    EXPECT_EQ(path.size(), kUrlPartMax);
}

TEST(ConnectUrl, AcceptsTheThreeSchemesAndNothingElse) {
    struct {
        const char* url;
        bool ok;
        int kind;
        int port;
    } cases[] = {
        {"http://127.0.0.1/a.jpg", true, HttpClient::kHttp, 80},
        {"https://127.0.0.1:8443/p?q=1", true, HttpClient::kHttps, 8443},
        {"ftp://u:p@127.0.0.1/f", true, HttpClient::kFtp, 21},
        {"127.0.0.1:81/x", true, HttpClient::kHttp, 81},
        // "begins with": a longer scheme still selects its kind.
        {"httpx://127.0.0.1/", true, HttpClient::kHttp, 80},
        {"gopher://127.0.0.1/", false, 0, 0},
        {"file:///etc/passwd", false, 0, 0},
        // No "/" after the colon: no scheme, so "mailto:x" is user information.
        {"mailto:x@y", true, HttpClient::kHttp, 80},
        // Hosts that would change the meaning of the URL, and ports out of range.
        {"http://a b/", false, 0, 0},
        {"http://a?b/", false, 0, 0},
        // An at sign after the authority's end is no user information, so
        // the host is not the text after it.
        {"http://127.0.0.1?u:p@evil.example/", false, 0, 0},
        {"http://127.0.0.1?x@evil.example/", false, 0, 0},
        {"http://127.0.0.1#@evil.example/", false, 0, 0},
        {"http:///nohost", false, 0, 0},
        {"http://127.0.0.1:70000/", false, 0, 0},
        {"http://127.0.0.1:99999999999/", false, 0, 0},
    };
    for (const auto& c : cases) {
        HttpClient client;
        EXPECT_EQ(client.ConnectUrl(c.url), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_EQ(client.GetLastErrorText(), "connect failed...") << c.url;
            continue;
        }
        EXPECT_EQ(client.GetKind(), c.kind) << c.url;
        EXPECT_EQ(client.GetPort(), c.port) << c.url;
    }
}

TEST(ConnectUrl, KeepsTheUrlsPathAsCurrentPath) {
    HttpClient client;
    ASSERT_TRUE(client.ConnectUrl("http://h.example/start?x=1"));
    EXPECT_EQ(client.GetCurrentPath(), "/start?x=1");
    EXPECT_EQ(client.GetHost(), "h.example");
}

TEST(HttpClient, AnswersPlainlyBeforeAnyRequest) {
    HttpClient client;
    char buffer[16];
    EXPECT_FALSE(client.Request("/x", HttpClient::kGet));
    EXPECT_EQ(client.GetLastErrorText(), "handle not opened...");
    EXPECT_EQ(client.ReadResponse(buffer, sizeof buffer), 0);
    EXPECT_EQ(client.GetStatusCode(), 404);
    EXPECT_EQ(client.GetContentLength(), 0);
    EXPECT_EQ(client.GetContentType(), "");
    EXPECT_EQ(client.GetSetCookie(0), "");
    EXPECT_EQ(client.ReadAll(), "");
    ASSERT_TRUE(client.ConnectUrl("http://127.0.0.1:1/"));
    EXPECT_FALSE(client.Request("/x", 7));
    EXPECT_EQ(client.AddArgument("a", "1"), 1);
    EXPECT_EQ(client.AddArgument("b", 2), 2);
    EXPECT_EQ(client.AddCookie("c", 3.5), 1);
    // A connect starts the lists afresh.
    ASSERT_TRUE(client.ConnectUrl("http://127.0.0.1:1/"));
    EXPECT_EQ(client.AddArgument("a", "1"), 1);
    EXPECT_EQ(client.AddCookie("c", "x"), 1);
}

}  // namespace
}  // namespace quorvin
