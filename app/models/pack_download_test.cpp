/*
 * Checks the pack download from the caller's side: the returned text, the requests the host saw,
 * the progress reports and the files left in the folder. Most cases put content on a test host,
 * may plant leftovers in a scratch folder, call run_pack_download and compare the results. A and B
 * are the shared contents and kFiles the matching rows, so sizes and offsets can be written as
 * plain numbers. The last cases check partial names, the manifest and the choice of the model
 * address without any transfer.
 */
#include "app/models/pack_download.hpp"

#include "app/models/test_model_host.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <future>
#include <map>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;
using testing::Behaviour;
using testing::TestModelHost;
using testing::test_content;
using Clock = std::chrono::steady_clock;

struct ProgressEvent {
    std::uint64_t received;
    std::uint64_t total;
    // Taken inside the callback on a steady clock, so the gaps between reports can be measured.
    Clock::time_point at;
};

// Collects progress reports for later checks. The callback holds a pointer to this object, so the
// recorder must stay in place and outlive the download. There is no lock: the tests that use it
// download on their own thread.
struct Recorder {
    std::vector<ProgressEvent> events;
    DownloadProgressFn fn() {
        return [this](std::uint64_t received, std::uint64_t total) { events.push_back({received, total, Clock::now()}); };
    }
};

// Two files of a small pack: what the tests' host serves and what the manifest says.
const std::string A = test_content(50'000, 1);
const std::string B = test_content(30'000, 2);
// A and B must stay defined above this: objects in one file are initialized in order, and the
// sizes are read here. Without a checksum a fetched file is judged by its length alone, so the
// tests compare the content themselves.
const std::vector<PackFile> kFiles = {{"vistrel", "a.onnx", A.size(), std::nullopt},
                                     {"vistrel", "b.onnx", B.size(), std::nullopt}};
// Must equal A.size() + B.size(), 50,000 + 30,000, because run_pack_download adds up the sizes in
// kFiles and passes that sum as the total of each report.
constexpr std::uint64_t kTotal = 80'000;

// Progress only grows, never passes the total, and ends at the total on success.
void expect_sound_progress(const std::vector<ProgressEvent>& events, bool success) {
    // The growth check spans both files: reports for b.onnx start from the 50,000 bytes of a.onnx,
    // so they may not fall back to b's own count.
    std::uint64_t last = 0;
    for (const auto& event : events) {
        EXPECT_EQ(event.total, kTotal);
        EXPECT_GE(event.received, last);
        EXPECT_LE(event.received, kTotal);
        last = event.received;
    }
    // A failed run may have reported nothing, or stopped anywhere below the total, so the end is
    // checked on success alone.
    if (success) {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().received, kTotal);
    }
}

// Turns a missing file into a marker text, so one string comparison covers both content and
// absence.
std::string read_or_absent(const fs::path& path) {
    return fs::exists(path) ? vistrel::testing::read_file(path) : std::string("<absent>");
}

// One scenario: what lies in the folder, how the host answers for the two files, and the requests,
// error and files expected afterwards. The name becomes part of the test's name, so it must be
// unique and use just letters, digits and underscores.
struct Row {
    const char* name;
    // Partial file of a.onnx left by an earlier attempt.
    std::optional<std::string> a_partial;
    Behaviour a = Behaviour::Normal;
    Behaviour b = Behaviour::Normal;
    // Requests expected: path and Range header ("" for none).
    std::vector<std::pair<std::string, std::string>> requests;
    // "" for success; otherwise the whole error text, or its start when it ends in "…".
    std::string error;
    // Files left: a.onnx, a.part, b.onnx, b.part (content, or "<absent>").
    std::string a_file, a_part, b_file, b_part;
};

class PackDownloadRows : public ::testing::TestWithParam<Row> {};

// Runs one row with a host and folder of its own, so the request list and the files left belong to
// that row alone.
TEST_P(PackDownloadRows, LeavesTheRightFilesAndRequests) {
    const Row& row = GetParam();
    TestModelHost host;
    host.put("/vistrel/a.onnx", A, row.a);
    host.put("/vistrel/b.onnx", B, row.b);
    vistrel::testing::ScratchDir scratch;
    const fs::path folder = scratch.path() / "models";
    fs::create_directories(folder);
    if (row.a_partial) vistrel::testing::write_file(folder / "a.part", *row.a_partial);

    std::atomic<bool> cancel{false};
    Recorder progress;
    const auto outcome = run_pack_download(kFiles, host.base(), folder, cancel, progress.fn());

    if (row.error.empty()) {
        // error() is evaluated only when the expectation fails; on a successful outcome it must
        // not be called.
        EXPECT_TRUE(outcome.has_value()) << outcome.error();
    } else {
        ASSERT_FALSE(outcome.has_value());
        std::string expected = row.error;
        // The host's address is known only once the host runs, so the table writes {base} and the
        // real address is put in here.
        for (auto at = expected.find("{base}"); at != std::string::npos; at = expected.find("{base}"))
            expected.replace(at, 6, host.base());
        if (expected.ends_with("…")) {
            // The ellipsis is one character but several bytes in UTF-8, so its byte length is cut
            // off rather than a single char.
            expected.resize(expected.size() - std::string("…").size());
            EXPECT_TRUE(outcome.error().starts_with(expected)) << outcome.error();
        } else {
            EXPECT_EQ(outcome.error(), expected);
        }
    }
    std::vector<std::pair<std::string, std::string>> requests;
    // A request without a Range header becomes an empty text. The comparison covers order and
    // number too, so a needless second request fails the row.
    for (const auto& request : host.requests()) requests.emplace_back(request.path, request.range.value_or(""));
    EXPECT_EQ(requests, row.requests);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of bytes; the
    // file name is enough to find it.
    EXPECT_TRUE(read_or_absent(folder / "a.onnx") == row.a_file) << "a.onnx";
    EXPECT_TRUE(read_or_absent(folder / "a.part") == row.a_part) << "a.part";
    EXPECT_TRUE(read_or_absent(folder / "b.onnx") == row.b_file) << "b.onnx";
    EXPECT_TRUE(read_or_absent(folder / "b.part") == row.b_part) << "b.part";
    expect_sound_progress(progress.events, row.error.empty());
}

// Must be the same text that read_or_absent returns for a missing file.
const std::string kNone = "<absent>";
// Shorter than a.onnx, so the download asks to resume at 20,000. Were the full 200 answer appended
// to it, the file would pass 50,000 bytes and be refused.
const std::string GARBAGE(20'000, 'z');

// The failing rows differ in what becomes of a.part. A 503 is refused in begin_body before the old
// file is unlinked, and a broken connection ends as a curl error, so both keep the bytes for a
// later resume. A body that ends cleanly at 49,900 bytes, or runs past 50,000, leaves a file that
// cannot be right, and fetch_file removes it.
INSTANTIATE_TEST_SUITE_P(
    Download, PackDownloadRows,
    ::testing::Values(
        Row{"fresh", std::nullopt, Behaviour::Normal, Behaviour::Normal,
            {{"/vistrel/a.onnx", ""}, {"/vistrel/b.onnx", ""}}, "", A, kNone, B, kNone},
        Row{"resumed_with_206", A.substr(0, 20'000), Behaviour::Normal, Behaviour::Normal,
            {{"/vistrel/a.onnx", "bytes=20000-"}, {"/vistrel/b.onnx", ""}}, "", A, kNone, B, kNone},
        // The host ignores the Range: the partial file starts over instead of growing a mix.
        Row{"range_answered_with_200", GARBAGE, Behaviour::IgnoreRange, Behaviour::Normal,
            {{"/vistrel/a.onnx", "bytes=20000-"}, {"/vistrel/b.onnx", ""}}, "", A, kNone, B, kNone},
        // A 206 from another offset is refused and the file fetched whole.
        Row{"206_with_wrong_start", A.substr(0, 20'000), Behaviour::WrongStart, Behaviour::Normal,
            {{"/vistrel/a.onnx", "bytes=20000-"}, {"/vistrel/a.onnx", ""}, {"/vistrel/b.onnx", ""}}, "", A, kNone, B,
            kNone},
        // A partial file as long as the file (or longer) is fetched again without a Range.
        Row{"full_length_partial", std::string(50'000, 'z'), Behaviour::Normal, Behaviour::Normal,
            {{"/vistrel/a.onnx", ""}, {"/vistrel/b.onnx", ""}}, "", A, kNone, B, kNone},
        Row{"404_on_second_file", std::nullopt, Behaviour::Normal, Behaviour::NotFound,
            {{"/vistrel/a.onnx", ""}, {"/vistrel/b.onnx", ""}},
            "download failed: HTTP status 404 for {base}/vistrel/b.onnx", A, kNone, kNone, kNone},
        Row{"503_keeps_the_partial", A.substr(0, 20'000), Behaviour::Unavailable, Behaviour::Normal,
            {{"/vistrel/a.onnx", "bytes=20000-"}}, "download failed: HTTP status 503 for {base}/vistrel/a.onnx", kNone,
            A.substr(0, 20'000), kNone, kNone},
        Row{"short_body", std::nullopt, Behaviour::ShortBody, Behaviour::Normal, {{"/vistrel/a.onnx", ""}},
            "a.onnx arrived with the wrong size (49900 of 50000 bytes); please try again", kNone, kNone, kNone, kNone},
        // Stopped as soon as the file would grow past its size, so a host cannot fill the disk.
        Row{"long_body", std::nullopt, Behaviour::LongBody, Behaviour::Normal, {{"/vistrel/a.onnx", ""}},
            "a.onnx arrived with the wrong size (…", kNone, kNone, kNone, kNone},
        Row{"disconnect_keeps_the_partial", std::nullopt, Behaviour::Disconnect, Behaviour::Normal,
            {{"/vistrel/a.onnx", ""}}, "download interrupted: …", kNone, A.substr(0, 25'000), kNone, kNone}),
    [](const ::testing::TestParamInfo<Row>& row_info) { return std::string(row_info.param.name); });

// The reported size counts the refused chunk, which is never written: with 49,152 bytes in the
// file and a chunk of 16,384, the text says 65,536. The number depends on how the body is split
// into chunks, so it is read back and held to a range.
TEST(PackDownload, LongBodyNamesTheSizeItStoppedAt) {
    TestModelHost host;
    host.put("/vistrel/a.onnx", A, Behaviour::LongBody);
    vistrel::testing::ScratchDir scratch;
    std::atomic<bool> cancel{false};
    // The empty callback is allowed: the download checks it before each call.
    const auto outcome = run_pack_download({kFiles[0]}, host.base(), scratch.path(), cancel, {});
    ASSERT_FALSE(outcome.has_value());
    std::uint64_t n = 0;
    ASSERT_EQ(std::sscanf(outcome.error().c_str(), "a.onnx arrived with the wrong size (%lu of 50000 bytes)", &n), 1)
        << outcome.error();
    EXPECT_GT(n, 50'000U);
    EXPECT_LT(n, 150'000U);
}

// target_present asks only whether something other than a folder is there, so one-byte files pass.
// Progress still counts the sizes from the rows, which is why the end is 80,000 and not 2.
TEST(PackDownload, PresentFilesNeedNoRequestAndReportOnceAtTheTotal) {
    TestModelHost host;
    vistrel::testing::ScratchDir scratch;
    // An existing file counts whatever its length.
    vistrel::testing::write_file(scratch / "a.onnx", "x");
    vistrel::testing::write_file(scratch / "b.onnx", "y");
    std::atomic<bool> cancel{false};
    Recorder progress;
    ASSERT_TRUE(run_pack_download(kFiles, host.base(), scratch.path(), cancel, progress.fn()));
    EXPECT_TRUE(host.requests().empty());
    // No transfer ran to report anything, so the single event is the closing report of
    // run_pack_download.
    ASSERT_EQ(progress.events.size(), 1U);
    EXPECT_EQ(progress.events[0].received, kTotal);
}

TEST(PackDownload, MissingModelsFolderIsCreatedPrivate) {
    TestModelHost host;
    host.put("/vistrel/a.onnx", A);
    vistrel::testing::ScratchDir scratch;
    // Three levels are missing, so the parents have to be created as well.
    const fs::path folder = scratch.path() / "not" / "yet" / "models";
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(run_pack_download({kFiles[0]}, host.base(), folder, cancel, {}));
    EXPECT_EQ(vistrel::testing::read_file(folder / "a.onnx"), A);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask includes the set-id and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777U, 0700U);
    // Nothing downloaded may be run.
    ASSERT_EQ(::stat((folder / "a.onnx").c_str(), &info), 0);
    // The partial file is created with mode 0600 and the rename keeps it; a umask can only clear
    // bits, so no execute bit can appear.
    EXPECT_EQ(info.st_mode & 0111U, 0U);
}

// Resumes a slow transfer at 20,000 of 60,000 bytes and checks when reports come. The interval
// starts in begin_body, not at the first report, so even the first one has to wait.
TEST(PackDownload, ProgressWaitsTwoHundredMillisecondsPerFileAndOnlyGrows) {
    TestModelHost host;
    const std::string slow = test_content(60'000, 3);
    host.put("/vistrel/a.onnx", slow, Behaviour::Slow);
    vistrel::testing::ScratchDir scratch;
    // Half of the file is there already: progress starts from it, not from zero.
    vistrel::testing::write_file(scratch / "a.part", slow.substr(0, 20'000));
    std::atomic<bool> cancel{false};
    Recorder progress;
    // The size differs from that of A, so this test has its own row and cannot use
    // expect_sound_progress, which expects kTotal.
    const std::vector<PackFile> files = {{"vistrel", "a.onnx", slow.size(), std::nullopt}};
    ASSERT_TRUE(run_pack_download(files, host.base(), scratch.path(), cancel, progress.fn()));
    ASSERT_EQ(host.requests().size(), 1U);
    const auto started = host.requests()[0].at;
    ASSERT_GE(progress.events.size(), 2U);
    // begin_body runs once the answer arrives, later than the request, so the first report is at
    // least a full interval after it.
    EXPECT_GE(progress.events.front().at - started, std::chrono::milliseconds(200));
    // The count starts at the resumed length, and the chunk that triggers the report has already
    // been added.
    EXPECT_GT(progress.events.front().received, 20'000U);
    // Leaves out the last event: the closing report ignores the interval and may follow right
    // after another.
    for (std::size_t i = 1; i + 1 < progress.events.size(); ++i) {
        EXPECT_GE(progress.events[i].at - progress.events[i - 1].at, std::chrono::milliseconds(200));
        EXPECT_GE(progress.events[i].received, progress.events[i - 1].received);
    }
    EXPECT_EQ(progress.events.back().received, slow.size());
    EXPECT_EQ(vistrel::testing::read_file(scratch / "a.onnx"), slow);
}

// A host that stops sending: a cancel ends the wait, the partial file keeps what arrived.
TEST(PackDownload, CancelDuringAStallKeepsThePartial) {
    TestModelHost host;
    host.put("/vistrel/a.onnx", A, Behaviour::Stall);
    vistrel::testing::ScratchDir scratch;
    std::atomic<bool> cancel{false};
    // The task uses host, scratch and cancel by reference. The future is declared after them, so
    // on an early return its destructor waits for the task before they are destroyed.
    auto running = std::async(std::launch::async, [&] {
        return run_pack_download({kFiles[0]}, host.base(), scratch.path(), cancel, {});
    });
    while (!host.stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Gives the first 1,000 bytes time to be written. take_chunk looks at the flag before it
    // writes, so a cancel that came first would leave a.part empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
    // The transfer looks at the flag at least every 50 ms while idle. Ten seconds is well below
    // the default low_speed_time of 60, so a finish in this time comes from the cancel and not
    // from the stall limit.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto outcome = running.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "download cancelled");
    EXPECT_EQ(vistrel::testing::read_file(scratch / "a.part"), A.substr(0, 1000));
    EXPECT_FALSE(fs::exists(scratch / "a.onnx"));
}

TEST(PackDownload, AStalledTransferEndsAsInterrupted) {
    TestModelHost host;
    host.put("/vistrel/a.onnx", A, Behaviour::Stall);
    vistrel::testing::ScratchDir scratch;
    std::atomic<bool> cancel{false};
    DownloadLimits limits;
    // The smallest useful value: curl counts this limit in whole seconds, and zero turns it off.
    limits.low_speed_time = std::chrono::seconds(1);
    const auto outcome = run_pack_download({kFiles[0]}, host.base(), scratch.path(), cancel, {}, limits);
    ASSERT_FALSE(outcome.has_value());
    // curl reports the stall as a timeout, a code that host_unreachable also accepts. Because the
    // body had started, run() says interrupted instead of blaming the network.
    EXPECT_TRUE(outcome.error().starts_with("download interrupted: ")) << outcome.error();
    EXPECT_EQ(vistrel::testing::read_file(scratch / "a.part"), A.substr(0, 1000));
}

// A refused connection fails before any body, which selects the text with advice. The host is
// named without its port, and the check stops at the bracket because curl's own words follow it.
TEST(PackDownload, UnreachableHostFailsTheDownload) {
    vistrel::testing::ScratchDir scratch;
    std::atomic<bool> cancel{false};
    // Port 1 on the loopback: nothing listens there.
    const auto outcome = run_pack_download({kFiles[0]}, "http://127.0.0.1:1", scratch.path(), cancel, {});
    ASSERT_FALSE(outcome.has_value());
    // Said to the user of an installed program: nothing about the source tree's scripts.
    EXPECT_TRUE(outcome.error().starts_with("download failed: the model host 127.0.0.1 could not be reached. Check the "
                                            "network connection and try again. ("))
        << outcome.error();
}

// The lookup fails instead of the connection, yet the user gets the same advice with the host's
// name in it.
TEST(PackDownload, AHostWithoutANameSaysSoInPlainWords) {
    vistrel::testing::ScratchDir scratch;
    std::atomic<bool> cancel{false};
    // .invalid never resolves, so no lookup leaves the machine with an answer.
    const auto outcome = run_pack_download({kFiles[0]}, "https://models.vistrel-test.invalid", scratch.path(), cancel, {});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with(
        "download failed: the model host models.vistrel-test.invalid could not be reached."))
        << outcome.error();
}

// Computes the expected checksum apart from the code under test, which hashes the file block by
// block. The digests are compared as text, so the lower case and the leading zeros matter: byte 5
// must become 05.
std::string sha256_hex(const std::string& data) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    std::string hex;
    for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
}

TEST(PackDownload, ChecksumIsCheckedBeforeTheFileIsPutInPlace) {
    TestModelHost host;
    host.put("/vistrel/a.onnx", A);
    vistrel::testing::ScratchDir scratch;
    std::atomic<bool> cancel{false};

    PackFile damaged = kFiles[0];
    // The size stays that of A while the checksum belongs to a text one byte longer, so the length
    // check passes and the checksum alone refuses the file.
    damaged.sha256 = sha256_hex(A + "!");
    const auto refused = run_pack_download({damaged}, host.base(), scratch.path(), cancel, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a.onnx arrived damaged (its checksum does not match); please try again");
    EXPECT_FALSE(fs::exists(scratch / "a.onnx"));
    // The damaged bytes have the full length, so there is nothing left to resume and the file is
    // removed.
    EXPECT_FALSE(fs::exists(scratch / "a.part"));

    PackFile sound = kFiles[0];
    sound.sha256 = sha256_hex(A);
    // The same folder is used again: a refused download must not stand in the way of the next one.
    ASSERT_TRUE(run_pack_download({sound}, host.base(), scratch.path(), cancel, {}));
    EXPECT_EQ(vistrel::testing::read_file(scratch / "a.onnx"), A);
}

// Whatever an earlier run or someone else left at the partial file's name, the download writes
// only into a regular file of its own: a link is never followed (not even a dangling one, which
// O_CREAT would create at its target), and a FIFO or a folder is refused instead of waited on.
TEST(PackDownload, RefusesAnythingButARegularFileAtThePartialName) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& partial, const fs::path& victim)> plant;
    };
    // Each entry puts something other than a regular file at a.part. The first link leads to an
    // existing file, the second to a name that does not exist yet.
    const std::vector<Case> cases = {
        {"link_to_a_short_file",
         [](const fs::path& partial, const fs::path& victim) {
             vistrel::testing::write_file(victim, "keep me");
             fs::create_symlink(victim, partial);
         }},
        {"dangling_link", [](const fs::path& partial, const fs::path& victim) { fs::create_symlink(victim, partial); }},
        {"fifo", [](const fs::path& partial, const fs::path&) { ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& partial, const fs::path&) { fs::create_directory(partial); }},
    };
    // One host serves all the cases, so the empty request list checked at the end of a round
    // covers the earlier rounds too.
    TestModelHost host;
    host.put("/vistrel/a.onnx", A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vistrel::testing::ScratchDir scratch;
        fs::create_directory(scratch / "models");
        const fs::path partial = scratch / "models" / "a.part";
        const fs::path victim = scratch / "elsewhere.txt";
        // Plants the obstacle first and then notes whether the other file exists, so the check
        // after the download knows which state has to be unchanged.
        const bool victim_before = [&] {
            c.plant(partial, victim);
            return fs::exists(victim);
        }();
        std::atomic<bool> cancel{false};
        const auto outcome = run_pack_download({kFiles[0]}, host.base(), scratch / "models", cancel, {});
        ASSERT_FALSE(outcome.has_value());
        // partial_length uses lstat, which sees the link itself and not its target, so the four
        // cases end in the same text.
        EXPECT_EQ(outcome.error(), partial.string() + " is not a regular file; remove it and try again");
        EXPECT_FALSE(fs::exists(scratch / "models" / "a.onnx"));
        if (victim_before) EXPECT_EQ(vistrel::testing::read_file(victim), "keep me");
        else EXPECT_FALSE(fs::exists(victim));
        // The refusal comes before the transfer is set up, so the host is never asked.
        EXPECT_TRUE(host.requests().empty());
    }
}

// A hard link at the partial file's name is another name of someone's file: resuming would append
// to it and starting over would truncate it. The download writes a new file of its own instead,
// whatever the other file's length, and leaves that file as it was.
TEST(PackDownload, AHardLinkAtThePartialNameIsNeverWrittenThrough) {
    // The lengths stand for three paths a plain leftover would take: 7 bytes would be resumed, an
    // empty file fetched from the start, and 60,000 bytes, more than the file's 50,000, fetched
    // whole.
    for (const std::string& before : {std::string("keep me"), std::string(), std::string(60'000, 'k')}) {
        SCOPED_TRACE(before.size());
        TestModelHost host;
        host.put("/vistrel/a.onnx", A);
        vistrel::testing::ScratchDir scratch;
        fs::create_directory(scratch / "models");
        const fs::path victim = vistrel::testing::write_file(scratch / "elsewhere.txt", before);
        fs::create_hard_link(victim, scratch / "models" / "a.part");
        std::atomic<bool> cancel{false};
        const auto outcome = run_pack_download({kFiles[0]}, host.base(), scratch / "models", cancel, {});
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_TRUE(vistrel::testing::read_file(scratch / "models" / "a.onnx") == A);
        EXPECT_TRUE(vistrel::testing::read_file(victim) == before);
        // The link count of 2 marks a.part as no earlier attempt. Its name is unlinked, which
        // leaves the other file with one name and its content untouched.
        EXPECT_EQ(fs::hard_link_count(victim), 1U);
        ASSERT_EQ(host.requests().size(), 1U);
        // Had the 7 bytes been taken for a partial file, this request would carry bytes=7-.
        EXPECT_FALSE(host.requests()[0].range);
    }
}

// A name without an extension gains .part instead of having one replaced.
TEST(PackDownload, PartialFileReplacesTheExtension) {
    EXPECT_EQ(partial_path("/m/detector_coco_s.onnx"), fs::path("/m/detector_coco_s.part"));
    EXPECT_EQ(partial_path("/m/ffmpeg"), fs::path("/m/ffmpeg.part"));
}

// Pins the manifest row, so a changed model needs new values here. The size has to be exact to the
// byte, since a download of any other length is refused.
TEST(PackDownload, PackFilesFollowTheManifest) {
    const auto sort = pack_files(Pack::Sort);
    ASSERT_EQ(sort.size(), 1U);
    EXPECT_EQ(sort[0].remote_folder, "vistrel");
    EXPECT_EQ(sort[0].file_name, "dinov2_small.onnx");
    EXPECT_EQ(sort[0].size, 88532934U);
}

TEST(ModelBase, AcceptsHttpsOrLoopbackHttpOnly) {
    // Must be the same address that the tested code was built with, as the refused values fall
    // back to that one.
    const std::string built_in = VISTREL_TEST_MODEL_BASE;
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, built_in},
        {"https://mirror.example.org/models", "https://mirror.example.org/models"},
        {"http://127.0.0.1:8080/models", "http://127.0.0.1:8080/models"},
        {"http://127.2.3.4", "http://127.2.3.4"},
        {"http://localhost:9000", "http://localhost:9000"},
        {"http://[::1]:9000/m", "http://[::1]:9000/m"},
        {"http://example.org/models", built_in},
        {"http://127.0.0.1.example.org/models", built_in},
        {"http://user@127.0.0.1.evil/", built_in},
        {"ftp://127.0.0.1/models", built_in},
        {"file:///tmp/models", built_in},
        {"", built_in},
        {"https://", built_in},
    };
    for (const auto& [value, expected] : cases) {
        // Stands in for the process environment, so the cases neither change it nor depend on it.
        const platform::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            if (name == "VISTREL_MODEL_BASE") return value;
            return std::nullopt;
        };
        EXPECT_EQ(model_base_url(env), expected) << value.value_or("<unset>");
    }
}

}  // namespace
}  // namespace vistrel::app
