// POST /upload end to end: the whole program in-process on a free port, driven by a raw client.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fixture.h"
#include "support/live_editor.h"
#include "support/raw_client.h"

using testing_support::file_bytes;
using testing_support::folder_entries;
using testing_support::RawAnswer;
using testing_support::RawClient;

namespace {

const std::string boundary = "----WebKitFormBoundaryQ1w2E3r4";
const std::string field = "editormd-image-file";

/// A form with one part: the Content-Disposition parameters after "form-data; ", more header lines,
/// and the content.
std::string form_body(const std::string& params, const std::string& content,
                      const std::string& headers = "") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; " + params + "\r\n" + headers + "\r\n" +
           content + "\r\n--" + boundary + "--\r\n";
}

std::string file_params(const std::string& filename) {
    return "name=\"" + field + "\"; filename=\"" + filename + "\"";
}

class UploadTest : public testing_support::LiveEditorTest {
protected:
    void SetUp() override {
        LiveEditorTest::SetUp();
        host_ = "127.0.0.1:" + std::to_string(port());
    }

    std::string request(const std::string& body, const std::string& content_type = "",
                        const std::string& target = "/upload") {
        return "POST " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Type: " +
               (content_type.empty() ? "multipart/form-data; boundary=" + boundary : content_type) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    std::optional<RawAnswer> send(const std::string& bytes) {
        RawClient client(server_.port());
        if (!client.connected() || !client.send(bytes))
            return std::nullopt;
        return client.read_answer(false, 30000);
    }
    std::optional<RawAnswer> upload(const std::string& filename, const std::string& content) {
        return send(request(form_body(file_params(filename), content)));
    }
    std::optional<RawAnswer> get(const std::string& target) {
        return send("GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    }

    std::string success(const std::string& url_name) const {
        return "{\"message\":\"文件上传成功\",\"success\":1,\"url\":\"//" + host_ + "/uploads/" + url_name +
               "\"}";
    }

    std::string host_;
};

} // namespace

TEST_F(UploadTest, MainRoad) {
    auto a = upload("a.png", "0123456789");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(a->body, success("a.png"));
    EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), "0123456789");
    EXPECT_EQ(folder_entries(site_ / "uploads"), std::vector<std::string>{"a.png"});

    auto back = get("/uploads/a.png");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);
    EXPECT_EQ(back->body, "0123456789");
}

TEST_F(UploadTest, BrowserRequest) {
    const std::string raw = testing_support::fixture("browser-upload.http");
    ASSERT_FALSE(raw.empty());
    auto a = send(raw);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "{\"message\":\"文件上传成功\",\"success\":1,\"url\":\"//localhost:8080/uploads/"
                       "e2e-1797863707189-22630.png\"}");
    const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
    const size_t start = body.find("\r\n\r\n") + 4;
    const size_t end = body.find("\r\n------WebKitFormBoundarypkiDxorN8MeMUfwo--");
    EXPECT_EQ(file_bytes(site_ / "uploads/e2e-1797863707189-22630.png"), body.substr(start, end - start));
}

TEST_F(UploadTest, FormFailuresAnswer400) {
    const std::string ok = form_body(file_params("a.png"), "x");
    std::string parts;
    for (int i = 0; i < 1001; ++i)
        parts += "--" + boundary + "\r\n\r\n";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {request(form_body("name=\"other\"; filename=\"a.png\"", "x")), "http: no such file"},
        {request(form_body("name=\"" + field + "\"", "x")), "http: no such file"},
        {request(form_body("name=\"" + field + "\"; filename=图.png", "x")), "http: no such file"},
        {request(ok, "application/json"), "request Content-Type isn't multipart/form-data"},
        {request(ok, "multipart/form-data"), "no multipart boundary param in Content-Type"},
        {request(ok, "multipart/form-data; boundary=\"\""), "multipart: boundary is empty"},
        {request(""), "multipart: next part: EOF"},
        {request("--" + boundary + "\r\nContent-Disposition: form-data; " + file_params("a.png") +
                 "\r\n\r\ncut"),
         "unexpected EOF"},
        {request(parts + "--" + boundary + "--\r\n"), "multipart: message too large"},
        {request(form_body(file_params("a.png"), "x", "no colon\r\n")),
         "malformed MIME header: missing colon: \"no colon\""},
        {request(ok, "", "/upload?x=%zz"), "invalid URL escape \"%zz\""},
        {request(ok, "", "/upload?a;b"), "invalid semicolon separator in query"},
    };
    for (const auto& c : cases) {
        auto a = send(c.bytes);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->status, 400) << c.text;
        EXPECT_EQ(a->get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(a->body, "上传文件失败: " + c.text);
    }
    EXPECT_TRUE(folder_entries(site_ / "uploads").empty());
    EXPECT_TRUE(temp_folder_empties());
}

TEST_F(UploadTest, FileNamesAreReducedToTheirLastElement) {
    struct Case {
        std::string sent;
        std::string stored;
    };
    // A backslash stands doubled in the quoted filename, except before an ordinary character.
    const Case cases[] = {
        {"C:\\\\Users\\\\a\\\\Pictures\\\\cat.png", "cat.png"},
        {"C:\\Users\\a\\dog.png", "dog.png"},
        {"../../x.png", "x.png"},
        {"dir/sub\\b.png", "b.png"},
        {"C:b.png", "b.png"},
        {"x:y.png", "y.png"},
        {"//host/share/z.png", "z.png"},
    };
    for (const auto& c : cases) {
        auto a = upload(c.sent, "content of " + c.stored);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200) << c.sent << ": " << a->body;
        EXPECT_EQ(a->body, success(c.stored)) << c.sent;
        EXPECT_EQ(file_bytes(site_ / ("uploads/" + c.stored)), "content of " + c.stored) << c.sent;
    }
    EXPECT_EQ(folder_entries(site_.path()), (std::vector<std::string>{"editor.md", "index.html", "uploads"}))
        << "nothing is written outside the folder";
}

TEST_F(UploadTest, RefusedStoredNamesAnswer500) {
    struct Case {
        std::string sent;
        std::string message;
    };
    // A backslash stands doubled in the quoted filename.
    const Case cases[] = {
        {".", "open ./uploads/.: is a directory"},
        {"a/..", "open ./uploads/..: is a directory"},
        {"C:", "open ./uploads/\\: is a directory"},
        {"C:\\\\", "open ./uploads/\\: is a directory"},
        {"\\\\\\\\host\\\\share", "open ./uploads/\\: is a directory"},
        {"///", "open ./uploads/\\: is a directory"},
        {"CON", "open ./uploads/CON: invalid argument"},
        {"con.png", "open ./uploads/con.png: invalid argument"},
        {"Nul.tar.gz", "open ./uploads/Nul.tar.gz: invalid argument"},
        {"com1.txt", "open ./uploads/com1.txt: invalid argument"},
        {"LPT\xC2\xB3.png", "open ./uploads/LPT\xC2\xB3.png: invalid argument"},
        {"CONOUT$", "open ./uploads/CONOUT$: invalid argument"},
        {"con .png", "open ./uploads/con .png: invalid argument"},
        {"ab:c.png", "open ./uploads/ab:c.png: invalid argument"},
    };
    for (const auto& c : cases) {
        auto a = upload(c.sent, "x");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 500) << c.sent;
        EXPECT_EQ(a->body, "创建文件失败: " + c.message) << c.sent;
    }
    // A name with a NUL byte comes from filename*.
    auto nul = send(request(form_body("name=\"" + field + "\"; filename*=UTF-8''a%00b.png", "x")));
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->status, 500);
    EXPECT_EQ(nul->body, std::string("创建文件失败: open ./uploads/a\0b.png: invalid argument", 60));
    EXPECT_TRUE(folder_entries(site_ / "uploads").empty()) << "nothing is created";

    for (const std::string name : {"COM0.png", "COM10.png", "console.png", "a.con", "xcon.png"}) {
        auto a = upload(name, "x");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200) << name;
    }
}

TEST_F(UploadTest, ReplacementAndFolders) {
    ASSERT_EQ(upload("a.png", "a long first content")->status, 200);
    ASSERT_EQ(upload("a.png", "short")->status, 200);
    EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), "short");

    site_.mkdir("uploads/dir.png");
    auto a = upload("dir.png", "x");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 500);
    EXPECT_EQ(a->body, "创建文件失败: open ./uploads/dir.png: is a directory");

    auto empty = upload("empty.png", "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(file_bytes(site_ / "uploads/empty.png"), "");
}

TEST_F(UploadTest, TheUrlCarriesThePortAndEncodesWhatWouldChangeThePath) {
    auto a = upload("a b#c?d%e&<>.png", "odd");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, success("a%20b%23c%3Fd%25e\\u0026\\u003c\\u003e.png"));
    EXPECT_EQ(file_bytes(site_ / "uploads/a b#c?d%e&<>.png"), "odd") << "stored under the name as sent";
    auto back = get("/uploads/a%20b%23c%3Fd%25e&<>.png");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);
    EXPECT_EQ(back->body, "odd") << "the url leads to the file";

    auto utf8 = send(request(
        form_body("name=\"" + field + "\"; filename=\"a.png\"; filename*=UTF-8''%E5%9B%BE.png", "x")));
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->body, success("图.png"));
    EXPECT_EQ(file_bytes(site_ / "uploads/图.png"), "x");

    auto pieces = send(request(form_body("name=\"" + field + "\"; filename*0=p; filename*1=\".png\"", "y")));
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->body, success("p.png"));
}

TEST_F(UploadTest, QuotedPrintableIsStoredDecodedAndBase64AsSent) {
    ASSERT_EQ(send(request(form_body(file_params("q.txt"), "caf=C3=A9=\r\n!",
                                     "Content-Transfer-Encoding: quoted-printable\r\n")))
                  ->status,
              200);
    EXPECT_EQ(file_bytes(site_ / "uploads/q.txt"), "café!");
    ASSERT_EQ(send(request(form_body(file_params("b.txt"), "aGk=", "Content-Transfer-Encoding: base64\r\n")))
                  ->status,
              200);
    EXPECT_EQ(file_bytes(site_ / "uploads/b.txt"), "aGk=");
}

TEST_F(UploadTest, ALargeUploadGoesThroughTheTemporaryFile) {
    std::string content((32 << 20) + 1, 'L');
    content[0] = 'F';
    content.back() = 'E';
    auto a = upload("big.bin", content);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_TRUE(file_bytes(site_ / "uploads/big.bin") == content);
    EXPECT_TRUE(temp_folder_empties()) << "the temporary file is removed after the answer";
}

TEST_F(UploadTest, WithoutTheUploadsFolder) {
    std::filesystem::remove_all(site_ / "uploads");
    auto a = upload("big.bin", std::string((32 << 20) + 10, 'x'));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 500);
    EXPECT_EQ(a->body, "创建文件失败: open ./uploads/big.bin: no such file or directory");
    EXPECT_TRUE(temp_folder_empties());
    EXPECT_FALSE(std::filesystem::exists(site_ / "uploads")) << "the folder is never created";
}

TEST_F(UploadTest, ConcurrentUploadsOfOneNameLeaveOneWholeBody) {
    constexpr int clients = 6;
    std::vector<std::string> bodies;
    for (int i = 0; i < clients; ++i)
        bodies.push_back(std::string(300000 + i * 1000, static_cast<char>('a' + i)));
    std::vector<int> statuses(clients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            auto a = upload("same.png", bodies[static_cast<size_t>(i)]);
            statuses[static_cast<size_t>(i)] = a ? a->status : -1;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(statuses, std::vector<int>(clients, 200));
    const std::string stored = file_bytes(site_ / "uploads/same.png");
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), stored), bodies.end()) << "one whole body, no mix";
    EXPECT_EQ(folder_entries(site_ / "uploads"), std::vector<std::string>{"same.png"});
}

TEST_F(UploadTest, TwoFilePartsStoreTheFirst) {
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; " + file_params("1.png") +
                             "\r\n\r\none\r\n--" + boundary + "\r\nContent-Disposition: form-data; " +
                             file_params("2.png") + "\r\n\r\ntwo\r\n--" + boundary + "--\r\n";
    auto a = send(request(body));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, success("1.png"));
    EXPECT_EQ(folder_entries(site_ / "uploads"), std::vector<std::string>{"1.png"});
}
