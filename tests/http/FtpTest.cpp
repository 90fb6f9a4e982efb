// The FTP operations against a real FTP server on loopback (pyftpdlib).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "http/HttpClient.h"
#ifndef _WIN32
#include "fixtures/ChildProcess.h"
#endif

namespace quorvin {
namespace {

#ifdef _WIN32
// Under wine the server runs Linux-side for the whole test run
// (tests/fixtures/wine-servers.sh); each test empties the folder it serves.
struct FtpServer {
    struct Root {
        Root() {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(m_path, ec))
                std::filesystem::remove_all(entry.path(), ec);
        }
        const std::string& path() const { return m_path; }
        std::string operator/(const std::string& name) const { return m_path + "/" + name; }
        std::string m_path = QUORVIN_WINE_SERVERS_DIR "/ftp/root";
    } root;

    int Port(std::string& said) {
        std::ifstream in(QUORVIN_WINE_SERVERS_DIR "/ftp/port");
        std::getline(in, said);
        return said.rfind("PORT ", 0) == 0 ? std::atoi(said.c_str() + 5) : 0;
    }
};
#else
struct FtpServer {
    testing::TempDir root;
    testing::ChildProcess child{{QUORVIN_TEST_PYTHON, QUORVIN_TEST_FIXTURES "/ftp_server.py", root.path()}};

    int Port(std::string& said) { return child.Started() ? child.ReadPort(20000, &said) : 0; }
};
#endif

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 97) & 0xFF);
    return s;
}

class FtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string said;
        port = server.Port(said);
        ASSERT_NE(port, 0) << "ftp_server.py said: " << said;
        ASSERT_TRUE(client.ConnectUrl("ftp://quorvin:s3cret@127.0.0.1:" + std::to_string(port) + "/"));
    }

    FtpServer server;
    const decltype(server.root)& root = server.root;  // what the server serves
    testing::TempDir local;                           // the client's side
    int port = 0;
    HttpClient client;
};

TEST_F(FtpTest, PutThenGetCarriesTheBytesBothWays) {
    const std::string bytes = Pattern(300000);
    testing::WriteBytes(local / "up.bin", bytes);
    ASSERT_TRUE(client.FtpPutFromFile("stored.bin", local / "up.bin"));
    EXPECT_TRUE(testing::ReadBytes(root / "stored.bin") == bytes);
    ASSERT_TRUE(client.FtpGetToFile("stored.bin", local / "down.bin"));
    EXPECT_TRUE(testing::ReadBytes(local / "down.bin") == bytes);
}

TEST_F(FtpTest, ReadHandsOutTheFileInPiecesThenCloses) {
    std::filesystem::create_directory(root / "dir");
    const std::string bytes = Pattern(2500);
    testing::WriteBytes(root / "dir/r e.bin", bytes);
    for (int round = 0; round < 2; ++round) {
        std::string joined;
        char piece[1024];
        int n = 0;
        for (int i = 0; i < 10 && (n = client.FtpRead("dir/r e.bin", piece, sizeof piece)) > 0; ++i)
            joined.append(piece, static_cast<std::size_t>(n));
        EXPECT_EQ(n, 0);
        // After the closing read the next read starts the file again.
        EXPECT_TRUE(joined == bytes) << "round " << round;
    }
}

TEST_F(FtpTest, WriteCollectsPiecesAndStoresOnTheClosingCall) {
    const std::string bytes = Pattern(5000);
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        const int n = static_cast<int>(std::min<std::size_t>(1024, bytes.size() - at));
        ASSERT_EQ(client.FtpWrite("w.bin", bytes.data() + at, n), n);
    }
    EXPECT_FALSE(std::filesystem::exists(root / "w.bin"));
    EXPECT_EQ(client.FtpWrite("w.bin", nullptr, 0), 0);
    EXPECT_TRUE(testing::ReadBytes(root / "w.bin") == bytes);
    EXPECT_EQ(client.GetLastErrorText(), "");
}

TEST_F(FtpTest, MissingFilesAndRefusedStoresFail) {
    testing::WriteBytes(local / "keep.bin", "keep");
    EXPECT_FALSE(client.FtpGetToFile("nope.bin", local / "keep.bin"));
    EXPECT_EQ(client.GetLastErrorText(), "request failed...");
    EXPECT_EQ(testing::ReadBytes(local / "keep.bin"), "keep");
    char piece[16];
    EXPECT_EQ(client.FtpRead("nope.bin", piece, sizeof piece), 0);
    EXPECT_FALSE(client.FtpPutFromFile("x.bin", local / "absent.bin"));
    EXPECT_FALSE(client.FtpPutFromFile("no/such/dir/x.bin", local / "keep.bin"));

    // The anonymous user may read but not write.
    HttpClient anonymous;
    ASSERT_TRUE(anonymous.ConnectUrl("ftp://127.0.0.1:" + std::to_string(port) + "/"));
    testing::WriteBytes(root / "public.txt", "public");
    ASSERT_TRUE(anonymous.FtpGetToFile("public.txt", local / "public.txt"));
    EXPECT_EQ(testing::ReadBytes(local / "public.txt"), "public");
    EXPECT_EQ(anonymous.FtpWrite("denied.txt", "abc", 3), 3);
    EXPECT_EQ(anonymous.FtpWrite("denied.txt", nullptr, 0), 0);
    EXPECT_EQ(anonymous.GetLastErrorText(), "request failed...");
    EXPECT_FALSE(std::filesystem::exists(root / "denied.txt"));
}

TEST_F(FtpTest, WrongPasswordAndNonFtpConnectionsFail) {
    HttpClient wrong;
    ASSERT_TRUE(wrong.ConnectUrl("ftp://quorvin:guess@127.0.0.1:" + std::to_string(port) + "/"));
    testing::WriteBytes(root / "f.txt", "f");
    EXPECT_FALSE(wrong.FtpGetToFile("f.txt", local / "f.txt"));
    EXPECT_FALSE(std::filesystem::exists(local / "f.txt"));

    HttpClient web;
    ASSERT_TRUE(web.ConnectUrl("http://127.0.0.1:" + std::to_string(port) + "/"));
    char piece[4];
    EXPECT_EQ(web.FtpRead("f.txt", piece, 4), 0);
    EXPECT_EQ(web.GetLastErrorText(), "connection failed");
    EXPECT_FALSE(web.FtpGetToFile("f.txt", local / "f.txt"));
    // And an FTP connection makes no HTTP requests.
    EXPECT_FALSE(client.Request("/f.txt", HttpClient::kGet));
}

}  // namespace
}  // namespace quorvin
