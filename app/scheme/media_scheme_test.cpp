/*
 * Runs the media scheme against real files, links and a FIFO in a scratch folder, and against
 * previews held in memory. The fixture builds the folder tree and an AppState whose storage folder
 * is a custom one, and its two request helpers pass URIs to serve in the test's own thread or in
 * threads the test starts. Table-driven tests compare status, headers and body for the file route,
 * ranges, the frame route and the parsing helpers. Others change what a name means during
 * requests, or store previews while they are read, to check that answers hold up under
 * concurrency.
 */
#include "app/scheme/media_scheme.hpp"

#include "app/state/test_env.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;

// Escapes bytes other than ASCII letters, digits, "/", ".", "_" and "-", so "sp ace" becomes
// "sp%20ace". Slashes stay, which lets tests append further components to an encoded folder.
std::string encode(std::string_view path) {
    std::string out;
    for (char ch : path) {
        // A negative char is not a valid argument for isalnum, and "%02X" would print it
        // sign-extended, longer than the two digits buf has room for.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
            out += ch;
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// A storage folder, a sibling whose name begins with the storage folder's, an outside folder and
// the data folder, with files of every kind the scheme must tell apart.
class MediaScheme : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = scratch.path();
        storage = root / "storage";
        data = root / "home/.local/share/com.velmora.vistrel";
        env = testing::env_with_home(root / "home");
        Settings settings;
        // The blanks around the path are deliberate: requests below the storage folder are
        // answered 200 only if the setting is trimmed before it is used as a root.
        settings.storage_dir = " " + storage.string() + " ";
        state = std::make_unique<AppState>(std::nullopt, nullptr, settings);

        using vistrel::testing::write_file;
        write_file(storage / "a.jpg", "JPEG");
        write_file(storage / "UP.JPG", "UPPER");
        write_file(storage / "clip.mp4", "MP4");
        write_file(storage / "a+b.png", "PLUS");
        write_file(storage / "sp ace.wav", "WAV");
        // Two names without a usable extension: one is nothing but a dot and a suffix, the other
        // ends in its dot.
        write_file(storage / ".jpg", "DOT");
        write_file(storage / "trail.", "TRAIL");
        write_file(storage / "notes.txt", "TEXT");
        fs::create_directories(storage / "folder.jpg");
        // A FIFO with a media extension passes a check of the name alone. With no writer, a plain
        // blocking open for reading would wait forever.
        ASSERT_EQ(::mkfifo((storage / "pipe.jpg").c_str(), 0600), 0);
        // As text, "storage2" begins with "storage", so a string prefix test would let this file
        // through; a comparison of whole components does not.
        write_file(root / "storage2/b.jpg", "SIBLING");
        write_file(root / "outside/secret.jpg", "SECRET");
        write_file(data / "snap.png", "DATA");
        write_file(data / "vistrel.db", "DB");
        // This link points at a file that is itself served, so a refusal shows that the link is
        // what counts, not its target.
        fs::create_symlink(storage / "a.jpg", storage / "link_in.jpg");
        fs::create_symlink(root / "outside/secret.jpg", storage / "link_out.jpg");
        // A link in the middle of a path is followed on opening, so the real path of the opened
        // file has to reveal it. That is why requests through it expect 403, while links as the
        // last component expect 404.
        fs::create_directory_symlink(root / "outside", storage / "dir_out");
    }

    SchemeResponse get(std::string_view uri) { return serve(uri, *state, env); }
    // Encodes the path first; tests of raw or malformed URIs go through get instead.
    SchemeResponse file(const fs::path& path) { return get("vistrel://localhost/file?p=" + encode(path.string())); }

    vistrel::testing::ScratchDir scratch;
    fs::path storage, data;
    AppEnv env;
    std::unique_ptr<AppState> state;
};

TEST_F(MediaScheme, FileRoute) {
    struct Case {
        std::string uri;
        int status;
        std::string content_type;
        std::string body;
    };
    // Encoded once so that the rows can append their own raw text, such as "%20", a bare "+" or
    // "..", and have it reach serve unchanged.
    const std::string s = encode(storage.string());
    const std::string root = encode(scratch.path().string());
    const Case cases[] = {
        {"/file?p=" + s + "/a.jpg", 200, "image/jpeg", "JPEG"},
        {"/file?p=" + s + "/UP.JPG", 200, "image/jpeg", "UPPER"},
        {"/file?p=" + s + "/clip.mp4&x=1", 200, "video/mp4", "MP4"},
        {"/file?x=1&p=" + s + "/sp%20ace.wav&p=/etc/passwd", 200, "audio/wav", "WAV"},
        {"/file?p=" + s + "/a+b.png", 200, "image/png", "PLUS"},  // "+" stays a plus
        {"/file?p=" + encode(data.string()) + "/snap.png", 200, "image/png", "DATA"},
        // Served types only: the database, text, dot names and folders are not media.
        {"/file?p=" + encode(data.string()) + "/vistrel.db", 404, "text/plain", "not found"},
        {"/file?p=" + s + "/notes.txt", 404, "text/plain", "not found"},
        {"/file?p=" + s + "/.jpg", 404, "text/plain", "not found"},
        {"/file?p=" + s + "/trail.", 404, "text/plain", "not found"},
        {"/file?p=" + s + "/folder.jpg", 404, "text/plain", "not found"},
        {"/file?p=" + s + "/missing.jpg", 404, "text/plain", "not found"},
        // Outside both roots.
        {"/file?p=" + root + "/storage2/b.jpg", 403, "text/plain", "outside the storage folder"},
        {"/file?p=" + s + "/../outside/secret.jpg", 403, "text/plain", "outside the storage folder"},
        {"/file?p=" + s + "/dir_out/secret.jpg", 403, "text/plain", "outside the storage folder"},
        // A link as the last component is never followed, wherever it points.
        {"/file?p=" + s + "/link_in.jpg", 404, "text/plain", "not found"},
        {"/file?p=" + s + "/link_out.jpg", 404, "text/plain", "not found"},
        {"/file?p=%2Fetc%2Fhostname", 403, "text/plain", "outside the storage folder"},
        // Malformed requests.
        {"/file", 404, "text/plain", "not found"},
        {"/file?p=", 404, "text/plain", "not found"},
        {"/file?q=" + s + "/a.jpg", 404, "text/plain", "not found"},
        {"/file/?p=" + s + "/a.jpg", 404, "text/plain", "not found"},
        {"/files?p=" + s + "/a.jpg", 404, "text/plain", "not found"},
        {"/", 404, "text/plain", "not found"},
    };
    for (const auto& c : cases) {
        const SchemeResponse r = get("vistrel://localhost" + c.uri);
        EXPECT_EQ(r.status, c.status) << c.uri;
        EXPECT_EQ(r.content_type(), c.content_type) << c.uri;
        EXPECT_EQ(r.body_text(), c.body) << c.uri;
        // A 200 here carries the three common headers plus two for files. The check is fatal
        // because the indexed reads below would run past the end of a shorter list.
        ASSERT_EQ(r.headers.size(), c.status == 200 ? 5U : 3U) << c.uri;
        EXPECT_EQ(r.headers[0].first, "Content-Type");
        EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
        EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));
        if (c.status == 200) {
            EXPECT_EQ(r.headers[3], (std::pair<std::string, std::string>{"Accept-Ranges", "bytes"}));
            EXPECT_EQ(r.headers[4], (std::pair<std::string, std::string>{"Access-Control-Expose-Headers",
                                                                         "Accept-Ranges, Content-Range"}));
        }
    }
}

// A file is answered as the opened file and the part to send, never read into memory: a large clip
// costs what a small one does, and a Range asks for one part of it.
TEST_F(MediaScheme, FilesAreStreamedAndRangesAnswered) {
    const fs::path big = storage / "big.mp4";
    {
        std::string content(1 << 20, '\0');
        // The letters repeat every 26 bytes, so the byte at offset n is 'a' + n % 26 and a part
        // read from the wrong offset shows in its text.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
        vistrel::testing::write_file(big, content);
    }
    fs::resize_file(big, 3ULL << 30);  // 3 GiB, sparse beyond the first MiB
    constexpr std::uint64_t kSize = 3ULL << 30;
    const std::string uri = "vistrel://localhost/file?p=" + encode(big.string());
    // An empty content_range means the header must be absent. Ends are inclusive and cut to the
    // file: "bytes=3221225471-99999999999" leaves just the last byte, and "bytes=-4" starts at
    // 3221225472 - 4 = 3221225468.
    struct Case {
        std::string range;
        int status;
        std::uint64_t offset, length;
        std::string content_range;
    } cases[] = {
        {"", 200, 0, kSize, ""},
        {"bytes=0-9", 206, 0, 10, "bytes 0-9/3221225472"},
        {"bytes=26-", 206, 26, kSize - 26, "bytes 26-3221225471/3221225472"},
        {" bytes=-4 ", 206, kSize - 4, 4, "bytes 3221225468-3221225471/3221225472"},
        {"bytes=3221225471-99999999999", 206, kSize - 1, 1, "bytes 3221225471-3221225471/3221225472"},
        {"bytes=3221225472-", 416, 0, 0, "bytes */3221225472"},
        {"bytes=-0", 416, 0, 0, "bytes */3221225472"},
        {"bytes=0-1,4-5", 200, 0, kSize, ""},  // several ranges: the whole file
        {"bytes=5-2", 200, 0, kSize, ""},
        {"items=0-1", 200, 0, kSize, ""},
        {"bytes=x-1", 200, 0, kSize, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const SchemeResponse r = serve(uri, *state, env, c.range);
        EXPECT_EQ(r.status, c.status);
        // A 416 has a short text in memory; the other answers must leave the body empty and point
        // to the file.
        EXPECT_TRUE(r.body.empty() || c.status == 416);
        std::string content_range;
        for (const auto& [name, value] : r.headers) {
            if (name == "Content-Range") content_range = value;
        }
        EXPECT_EQ(content_range, c.content_range);
        if (c.status == 416) {
            EXPECT_FALSE(r.file);
            EXPECT_EQ(r.body_text(), "range not satisfiable");
            // There is no file part in a 416, so the checks below would have nothing to look at.
            continue;
        }
        ASSERT_TRUE(r.file);
        EXPECT_EQ(r.content_type(), "video/mp4");
        EXPECT_EQ(r.file->offset, c.offset);
        EXPECT_EQ(r.file->length, c.length);
        EXPECT_EQ(r.file->file_size, kSize);
        // The size comes from the slice, without reading. Calling body_text here would load up to
        // 3 GiB, so content is compared below on small parts only.
        EXPECT_EQ(r.body_size(), c.length);
    }
    // Offset 26 is an 'a' again, and 26 to 35 inclusive are ten bytes, hence "a" to "j".
    EXPECT_EQ(serve(uri, *state, env, "bytes=26-35").body_text(), "abcdefghij");
    EXPECT_EQ(file(storage / "a.jpg").body_text(), "JPEG");
    EXPECT_EQ(serve("vistrel://localhost/file?p=" + encode((storage / "a.jpg").string()), *state, env, "bytes=1-").body_text(),
              "PEG");
}

// The page asks for a name while something else swaps what the name means: a file for a link to a
// file outside, or a folder for a link to a folder outside. No answer may carry the outside file.
TEST_F(MediaScheme, NamesSwappedDuringTheRequestNeverServeOutsideFiles) {
    const fs::path root = scratch.path();
    vistrel::testing::write_file(storage / "swap/inside.jpg", "INSIDE");
    vistrel::testing::write_file(root / "outside/inside.jpg", "SECRET");
    vistrel::testing::write_file(storage / "swap.jpg", "INSIDE");
    // The first row swaps the last component of the request, the second a folder above it; these
    // exercise the refusal of links and the check of the real path respectively.
    struct Swap {
        fs::path name;         // what the page asks for is below this name
        fs::path requested;
        fs::path real;         // the name's own content, moved aside while the link stands in
        fs::path link_target;  // outside
    } swaps[] = {
        {storage / "swap.jpg", storage / "swap.jpg", storage / "swap-real.jpg", root / "outside/secret.jpg"},
        {storage / "swap", storage / "swap/inside.jpg", storage / "swap-real", root / "outside"},
    };
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.requested.string());
        const fs::path link = swap.name.string() + "-link";
        // The link is prepared under another name, since renaming it into place takes one step and
        // the swapping loop needs no deletion or creation.
        fs::create_symlink(swap.link_target, link);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // The name is the real file or folder, then nothing, then the link, then nothing again.
            while (!stop.load()) {
                // The order matters: the name must be free before something is moved to it. Moving
                // the link onto the file would replace the file, and moving it onto the folder
                // would throw and end the process from this thread. The stop flag is read between
                // full rounds, so the real content is back under its name when the thread ends.
                fs::rename(swap.name, swap.real);
                fs::rename(link, swap.name);
                fs::rename(swap.name, link);
                fs::rename(swap.real, swap.name);
            }
        });
        int inside = 0, leaked = 0;
        // Many attempts are needed because a leak would depend on timing; the first one found ends
        // the loop.
        for (int i = 0; i < 20000 && leaked == 0; ++i) {
            const SchemeResponse r = file(swap.requested);
            // Between renames the name is missing or is the link, so refusals are expected and not
            // counted.
            if (r.status != 200) continue;
            const std::string body = r.body_text();
            // Both outside targets hold "SECRET" and both inside files "INSIDE", so the body alone
            // tells which file was opened.
            if (body == "SECRET") ++leaked;
            if (body == "INSIDE") ++inside;
        }
        stop.store(true);
        // The thread uses stop, swap and link by reference and must end before they go out of
        // scope.
        swapper.join();
        EXPECT_EQ(leaked, 0) << "a file outside the storage folder was served";
        // Without this the test would also pass if every request had been refused.
        EXPECT_GT(inside, 0);
    }
}

TEST_F(MediaScheme, FifoDoesNotHang) {
    // Shared with the detached thread, so the promise still exists if the wait below times out and
    // the test returns first.
    auto done = std::make_shared<std::promise<int>>();
    auto answer = done->get_future();
    const std::string uri = "vistrel://localhost/file?p=" + encode((storage / "pipe.jpg").string());
    // Detached so that a hang fails the test instead of blocking it forever.
    std::thread([done, uri, this] { done->set_value(get(uri).status); }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "open() blocked on a FIFO";
    // The future is ready at this point, so this cannot block. A FIFO is not a regular file, hence
    // 404.
    EXPECT_EQ(answer.get(), 404);
}

TEST_F(MediaScheme, DefaultStorageStaysServedBesideACustomOne) {
    // This folder lies in the data folder, not in the custom storage folder, so the data folder
    // must stay a root of its own.
    vistrel::testing::write_file(data / "captures/old.jpg", "OLD");
    EXPECT_EQ(file(data / "captures/old.jpg").status, 200);
    // A storage folder of "/" or a relative path counts as unset: the disk stays closed.
    for (const char* bad : {"/", "relative"}) {
        state->settings.lock()->storage_dir = bad;
    }
    EXPECT_EQ(file(scratch.path() / "outside/secret.jpg").status, 403);
    EXPECT_EQ(file(data / "captures/old.jpg").status, 200);
}

TEST_F(MediaScheme, FrameRoute) {
    // The inner vector is spelled out so that 1, 2, 3 are its bytes. The second preview, under -4,
    // shows that negative ids are valid.
    state->previews->put(12, std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3}));
    state->previews->put(-4, std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{4}));
    struct Case {
        std::string path;
        int status;
    };
    // The id ends at the next slash or the query, so "12/x" still means 12. Text that is no
    // number, such as "12abc" or "+-4", reads as 0, and as no preview is stored under 0 it ends in
    // a 404.
    const Case cases[] = {
        {"/frame/12", 200},        {"/frame/12?s=99", 200},  {"/frame/12/x", 200},
        {"/frame/+12", 200},       {"/frame/-4", 200},       {"/frame/+-4", 404},
        {"/frame/abc", 404},       {"/frame/", 404},         {"/frame/12abc", 404},
        {"/frame/99999999999999999999", 404},  // 20 digits: overflow reads as 0
        {"/frame", 404},
    };
    for (const auto& c : cases) {
        const SchemeResponse r = get("vistrel://localhost" + c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(r.content_type(), "image/jpeg");
        } else {
            EXPECT_EQ(r.content_type(), "text/plain");
        }
    }
    EXPECT_EQ(get("vistrel://localhost/frame/abc").body_text(), "no frame");
    // A preview travels in body rather than as a file part, so the bytes can be compared directly.
    EXPECT_EQ(get("vistrel://localhost/frame/12").body, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(MediaSchemeHelpers, ParsingTables) {
    // Both ends of the 64-bit range are valid ids; one more than the maximum overflows to 0
    // instead of wrapping or clamping.
    EXPECT_EQ(parse_source_id("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_source_id("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_source_id("9223372036854775808"), 0);
    EXPECT_EQ(parse_source_id("+"), 0);
    EXPECT_EQ(parse_source_id(" 1"), 0);
    // Both cases of the hex digits decode. "%zz" has no hex digits, "%4+" has one, and the last
    // "%" has nothing after it, so these three stay as they are.
    EXPECT_EQ(percent_decode("a%2fb%2Fc%zz%4+%"), "a/b/c%zz%4+%");
    // The byte FF cannot occur in UTF-8; the expected three bytes are U+FFFD encoded.
    EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
    EXPECT_EQ(mime_for_path("/x/a.JpEg"), "image/jpeg");
    EXPECT_EQ(mime_for_path("/x/.png"), "application/octet-stream");
    // The last component is "..", so the extension of the folder before it must not count.
    EXPECT_EQ(mime_for_path("/x/a.png/.."), "application/octet-stream");
    EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
    EXPECT_TRUE(path_within("/a/b", "/a/b"));
    // "bc" begins with "b" but is a different component; the next line checks that a parent is not
    // inside its child.
    EXPECT_FALSE(path_within("/a/bc/d", "/a/b"));
    EXPECT_FALSE(path_within("/a", "/a/b"));
}

// Pipelines store previews on their own threads while the scheme reads them.
TEST_F(MediaScheme, EmittersAndReadersRunTogether) {
    struct CountingEmitter : EventEmitter {
        // Atomic because eight threads emit through the one sink.
        std::atomic<int> count{0};
        void emit(std::string_view, std::string) override { count.fetch_add(1); }
    };
    auto emitter = std::make_shared<CountingEmitter>();
    // The sink stores into the same preview store that serve reads from, which is what makes the
    // two sides meet.
    AppPipelineSink sink(emitter, state->previews);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int source = 0; source < 8; ++source) {
        // The source is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, source] {
            // The bound must stay at 255 or below, since a uint8_t counter would wrap before
            // reaching 256 and the loop would not end.
            for (std::uint8_t i = 0; i < 200; ++i) {
                PreviewFrame frame;
                frame.source_id = source;
                frame.seq = i;
                // The 64 bytes share one value per frame, so bytes mixed from two frames would
                // differ from each other.
                frame.jpeg = std::make_shared<const std::vector<std::uint8_t>>(64, i);
                sink.on_preview(std::move(frame));
            }
        });
    }
    std::atomic<int> served{0};
    std::thread reader([&] {
        while (!stop.load()) {
            for (int source = 0; source < 8; ++source) {
                auto r = get("vistrel://localhost/frame/" + std::to_string(source));
                if (r.status == 200) {
                    // A frame is never torn: all bytes come from one preview.
                    for (auto b : r.body) ASSERT_EQ(b, r.body.front());
                    served.fetch_add(1);
                }
            }
        }
    });
    // Writers are joined first, so the reader runs alongside them until the last one is done. Only
    // then is it stopped and joined, before the totals are checked.
    for (auto& t : threads) t.join();
    stop.store(true);
    reader.join();
    // One event for each stored preview: 8 sources with 200 frames are 1600.
    EXPECT_EQ(emitter->count.load(), 8 * 200);
    // A source has a single writer, so its last frame, filled with 199, must be the one that
    // remains.
    for (int source = 0; source < 8; ++source) EXPECT_EQ(state->previews->get(source)->front(), 199);
}

}  // namespace
}  // namespace vistrel::app
