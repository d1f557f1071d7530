#include "clips/clip_encoder.hpp"

#include "clips/clip_recorder.hpp"
#include "clips/clip_test_support.hpp"
#include "pipeline/pending_clips.hpp"
#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "support/scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vistrel::testing::clip_at_ms;
using vistrel::testing::ClipLogLines;
using vistrel::testing::ScratchDir;
using vistrel::testing::write_tool;

// ---- Rates, arguments and texts ----

struct RateCase {
    const char* name;
    std::size_t frames;
    std::int64_t span_ms;  // from the first frame to the last, evenly spread
    const char* rate;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class ClipRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ClipRate, SpreadsTheFramesOverTheTimeTheyCover) {
    const auto& c = GetParam();
    std::vector<ClipFrame> frames;
    for (std::size_t i = 0; i < c.frames; ++i) {
        const auto at = c.frames == 1 ? 0 : c.span_ms * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(c.frames - 1);
        frames.push_back(vistrel::testing::frame_at_ms(at));
    }
    EXPECT_EQ(clip_rate_text(clip_frame_rate(frames)), c.rate);
}

INSTANTIATE_TEST_SUITE_P(Table, ClipRate,
                         ::testing::Values(
                             // The span counts as at least 0.1 s (90 fps), then the rate is capped at 30.
                             RateCase{"ten_in_50ms", 10, 50, "30.00"}, RateCase{"three_over_10s", 3, 10'000, "1.00"},
                             RateCase{"twenty_six_over_2s", 26, 2'000, "12.50"},
                             RateCase{"slower_than_one_a_second", 3, 60'000, "1.00"},
                             RateCase{"ten_a_second", 150, 14'900, "10.00"},
                             // Frame times that run backwards count as no span at all.
                             RateCase{"backwards", 2, -5'000, "10.00"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ClipEncoderArgs, AreTheToolsArgumentsInOrder) {
    EXPECT_THAT(clip_encoder_args("12.50", "libx264", "/c/a.mp4"),
                ElementsAre("-hide_banner", "-loglevel", "error", "-y", "-f", "image2pipe", "-framerate", "12.50", "-c:v",
                            "mjpeg", "-i", "-", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "/c/a.mp4"));
}

TEST(ClipExitText, NamesTheExitCodeOrTheSignal) {
    EXPECT_EQ(clip_exit_text({.code = 1, .signal = {}}), "ffmpeg exited with exit code: 1");
    EXPECT_EQ(clip_exit_text({.code = 255, .signal = {}}), "ffmpeg exited with exit code: 255");
    EXPECT_EQ(clip_exit_text({.code = {}, .signal = 9}), "ffmpeg exited with signal: 9");
}

TEST(ClipCodecs, FollowTheToolsEncoderListing) {
    const std::string debian =
        "Encoders:\n"
        " V..... = Video\n"
        " ------\n"
        " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)\n"
        " V....D libx264rgb           libx264 H.264 RGB (codec h264)\n"
        " V.S... mpeg4                MPEG-4 part 2\n"
        " V..... libxvid              libxvidcore MPEG-4 part 2 (codec mpeg4)\n";
    EXPECT_THAT(clip_codecs_from_listing(debian), ElementsAre("libx264", "mpeg4"));
    EXPECT_THAT(clip_codecs_from_listing(std::string(" V....D libopenh264          OpenH264 (codec h264)\n"
                                                     " V.S... mpeg4                MPEG-4 part 2\n")),
                ElementsAre("libopenh264", "mpeg4"));
    // A name that only appears in another encoder's description does not count.
    EXPECT_THAT(clip_codecs_from_listing(std::string(" V....D libx264rgb           like libx264 and mpeg4\n"
                                                     " V.S... mpeg4                MPEG-4 part 2\n")),
                ElementsAre("mpeg4"));
    // No listing, or one we cannot read: every codec is tried.
    EXPECT_THAT(clip_codecs_from_listing(std::nullopt), ElementsAre("libopenh264", "libx264", "mpeg4"));
    EXPECT_THAT(clip_codecs_from_listing(std::string("garbage\n")), ElementsAre("libopenh264", "libx264", "mpeg4"));
}

// ---- The real tool ----

struct Probe {
    std::string codec;
    std::int64_t frames = 0;
    double duration = 0;
};

Probe probe(const std::filesystem::path& file) {
    platform::SpawnOptions options;
    options.program = "ffprobe";
    options.args = {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name,nb_read_frames:format=duration", "-of", "default=noprint_wrappers=1",
                    file.string()};
    options.stdout_mode = platform::Stdio::Pipe;
    auto process = platform::Process::spawn(options);
    if (!process) throw std::runtime_error("ffprobe: " + process.error().message);
    auto text = platform::read_to_end(process->stdout_pipe().get());
    (void)process->wait();
    std::map<std::string, std::string> fields;
    const std::string body = text.value_or("");
    std::string_view rest = body;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (const auto eq = line.find('='); eq != std::string_view::npos) {
            fields[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return {fields["codec_name"], std::atoll(fields["nb_read_frames"].c_str()), std::atof(fields["duration"].c_str())};
}

std::filesystem::path real_ffmpeg() {
    auto found = platform::find_program("ffmpeg");
    if (!found) throw std::runtime_error("ffmpeg is not installed");
    return *found;
}

TEST(EncodeClip, WritesAnH264FileWithEveryFrameAtTheClipsRate) {
    ScratchDir dir;
    ClipLogLines logs;
    const auto frames = vistrel::testing::scene_frames(320, 240, 20, 100);  // 10 fps over 1.9 s
    const auto output = dir / "clips/2026-03-01/080509_Frontdoor_42.mp4";
    ASSERT_TRUE(encode_clip(real_ffmpeg(), frames, output)) << ::testing::PrintToString(logs.at(log::Level::Warn));
    ASSERT_GE(std::filesystem::file_size(output), 1000U);
    const auto p = probe(output);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.frames, 20);
    EXPECT_NEAR(p.duration, 2.0, 0.15);
    EXPECT_TRUE(logs.at(log::Level::Warn).empty()) << "Debian's tool lacks libopenh264 and is not asked for it";
}

TEST(EncodeClip, FallsBackToMpeg4WhenTheToolHasNoH264Encoder) {
    ScratchDir dir;
    ClipLogLines logs;
    // The real tool, with x264 hidden from its listing and refused when asked for.
    const auto tool = write_tool(dir / "bin/ffmpeg", "if [ \"$2\" = -encoders ]; then\n  \"" + real_ffmpeg().string() +
                                                         "\" -hide_banner -encoders | grep -v libx264\n  exit 0\nfi\n"
                                                         "case \"$*\" in *libx264*) exit 1;; esac\n"
                                                         "exec \"" + real_ffmpeg().string() + "\" \"$@\"\n");
    const auto frames = vistrel::testing::scene_frames(160, 120, 10, 100);
    const auto encoded = encode_clip(tool, frames, dir / "out/a.mp4");
    ASSERT_TRUE(encoded) << encoded.error() << ::testing::PrintToString(logs.at(log::Level::Warn));
    EXPECT_EQ(probe(dir / "out/a.mp4").codec, "mpeg4");
    EXPECT_TRUE(logs.at(log::Level::Warn).empty());
    EXPECT_THAT(logs.at(log::Level::Info), ElementsAre(tool.string() + " does not offer libopenh264, libx264; clips skip it"));
}

// JPEGs smaller than the tool's first look at its input (a dark or plain scene, a small source) put
// the start of the second picture into that look, and the tool's guess of the format fails on it; the
// input format is therefore named, not guessed.
TEST(EncodeClip, PlainSmallFramesEncodeToo) {
    ScratchDir dir;
    ClipLogLines logs;
    std::vector<ClipFrame> frames;
    for (std::int64_t i = 0; i < 10; ++i) {
        SourceFrame plain;
        plain.width = 160;
        plain.height = 120;
        plain.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{160} * 120 * 3, std::uint8_t{40});
        auto jpeg = encode_jpeg(plain, 70);
        ASSERT_TRUE(jpeg);
        ASSERT_LT(jpeg->size(), 2048U);
        frames.push_back({std::make_shared<const std::vector<std::uint8_t>>(std::move(*jpeg)), clip_at_ms(i * 100)});
    }
    const auto encoded = encode_clip(real_ffmpeg(), frames, dir / "plain.mp4");
    ASSERT_TRUE(encoded) << encoded.error() << ::testing::PrintToString(logs.at(log::Level::Warn));
    EXPECT_EQ(probe(dir / "plain.mp4").frames, 10);
}

TEST(EncodeClip, RefusesFewerThanTwoFramesBeforeRunningAnything) {
    ScratchDir dir;
    const std::vector<ClipFrame> one{vistrel::testing::frame_at_ms(0)};
    EXPECT_EQ(encode_clip(dir / "no-such-tool", one, dir / "a.mp4"), std::unexpected("not enough frames for a clip"));
    EXPECT_EQ(encode_clip(dir / "no-such-tool", {}, dir / "a.mp4"), std::unexpected("not enough frames for a clip"));
}

// ---- Fake tools ----

// A tool that answers the listing with `listing` (exit code `list_exit`) and runs `encode` otherwise;
// $codec and $out hold the codec and the output path of the attempt.
std::filesystem::path fake_tool(const ScratchDir& dir, const std::string& listing, int list_exit,
                                const std::string& encode) {
    return write_tool(dir / "bin/fake-ffmpeg",
                      "if [ \"$2\" = -encoders ]; then printf '" + listing + "'; exit " + std::to_string(list_exit) +
                          "; fi\n"
                          "prev=; for a in \"$@\"; do [ \"$prev\" = -c:v ] && codec=$a; prev=$a; out=$a; done\n" +
                          encode);
}

const std::string kWrite2000 = "cat >/dev/null; " + vistrel::testing::kWriteWholeMp4 + "; exit 0\n";

std::vector<ClipFrame> small_clip() {
    return {vistrel::testing::frame_at_ms(0), vistrel::testing::frame_at_ms(100), vistrel::testing::frame_at_ms(200)};
}

TEST(EncodeClip, ACodecThatFailsGivesWayToTheNextListedOne) {
    ScratchDir dir;
    ClipLogLines logs;
    const auto tool = fake_tool(dir, " V....D libopenh264  OpenH264\\n V.S... mpeg4  MPEG-4 part 2\\n", 0,
                                "[ \"$codec\" = libopenh264 ] && exit 1\n"
                                "echo \"$codec\" > \"$out.codec\"\n" + kWrite2000);
    ASSERT_TRUE(encode_clip(tool, small_clip(), dir / "a.mp4"));
    EXPECT_EQ(vistrel::testing::read_file(dir / "a.mp4.codec"), "mpeg4\n");
    EXPECT_THAT(logs.at(log::Level::Warn), ElementsAre("libopenh264 failed: ffmpeg exited with exit code: 1"));
}

struct FailCase {
    const char* name;
    std::string encode;  // what the fake tool does when asked to encode
    std::string attempt_error;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class EncodeClipFailure : public ::testing::TestWithParam<FailCase> {};

// The listing fails too, so every codec is tried in order; each failure is logged, no file stays.
TEST_P(EncodeClipFailure, TriesEveryCodecThenGivesUp) {
    const auto& c = GetParam();
    ScratchDir dir;
    ClipLogLines logs;
    const auto tool = fake_tool(dir, "", 1, c.encode);
    EXPECT_EQ(encode_clip(tool, small_clip(), dir / "a.mp4"), std::unexpected("ffmpeg could not encode the clip"));
    EXPECT_THAT(logs.at(log::Level::Warn), ElementsAre("libopenh264 failed: " + c.attempt_error,
                                                       "libx264 failed: " + c.attempt_error,
                                                       "mpeg4 failed: " + c.attempt_error));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mp4"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeClipFailure,
    ::testing::Values(FailCase{"exit_1", "exit 1\n", "ffmpeg exited with exit code: 1"},
                      FailCase{"no_file", "cat >/dev/null; exit 0\n", "empty output"},
                      FailCase{"short_file", "cat >/dev/null; head -c 999 /dev/zero > \"$out\"; exit 0\n", "empty output"},
                      FailCase{"killed", "kill -9 $$\n", "ffmpeg exited with signal: 9"},
                      // What a full disk leaves: the tool reports "Error writing trailer" and exits 0,
                      // with media data but no index.
                      FailCase{"no_index", "cat >/dev/null; head -c 4096 /dev/zero > \"$out\"; exit 0\n",
                               "incomplete output: the clip file has no moov box"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EncodeClip, AToolThatCannotStartIsReportedWithItsCause) {
    ScratchDir dir;
    ClipLogLines logs;
    EXPECT_EQ(encode_clip(dir / "missing/ffmpeg", small_clip(), dir / "a.mp4"),
              std::unexpected("ffmpeg could not encode the clip"));
    EXPECT_THAT(logs.at(log::Level::Warn).front(),
                ::testing::StartsWith("libopenh264 failed: starting ffmpeg for the clip: No such file or directory"));
}

// A tool that exits without reading a 12 MB clip closes the pipe under the writer: that must end the
// writing with EPIPE, even in a process that has not ignored SIGPIPE.
TEST(EncodeClip, AToolThatDiesWhileFramesAreWrittenDoesNotKillUs) {
    ScratchDir dir;
    ClipLogLines logs;
    const auto tool = fake_tool(dir, "", 1, "exit 3\n");
    std::vector<ClipFrame> frames;
    const auto big = vistrel::testing::fake_jpeg(100'000);
    for (int i = 0; i < 120; ++i) frames.push_back({big, clip_at_ms(i * 100)});
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    const auto result = encode_clip(tool, frames, dir / "a.mp4");
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(result, std::unexpected("ffmpeg could not encode the clip"));
    EXPECT_EQ(logs.at(log::Level::Warn).front(), "libopenh264 failed: ffmpeg exited with exit code: 3");
}

// The whole road through the real pipeline pieces, with the tool chosen by VISTREL_FFMPEG: a slow tool
// outlives the wait at the end, the event is reported without a clip, and the file the tool writes
// afterwards is removed.
TEST(EncodeClip, ASlowToolIsReportedWithoutAClipAfterTheLimitAndItsLateFileRemoved) {
    ScratchDir dir;
    const auto tool = fake_tool(dir, "", 1,
                                "cat >/dev/null; sleep 2; " + vistrel::testing::kWriteWholeMp4 + "; touch \"$out.done\"; exit 0\n");
    ASSERT_EQ(::setenv("VISTREL_FFMPEG", tool.c_str(), 1), 0);
    const ClipRecorder chosen;
    ::unsetenv("VISTREL_FFMPEG");
    EXPECT_EQ(chosen.tool(), tool);
    vistrel::testing::JoinedEncoderThreads threads;
    ClipRecorder recorder{chosen.tool(), {.launch = threads.launcher()}};

    auto conn = db::open_event_store(dir / "vistrel.db");
    ASSERT_TRUE(conn);
    PreRecordBuffer buffer;
    for (const auto& f : small_clip()) push_pre_record(buffer, f);
    std::vector<PendingClip> pending;
    const auto output = dir / "clips/a.mp4";
    pending.push_back({7, request_clip(recorder, buffer, 5s, 10s, output, clip_at_ms(200))});
    finish_clip(recorder);

    std::vector<std::pair<std::int64_t, std::optional<std::string>>> reports;
    finish_pending_clips(*conn, [&](std::int64_t id, const auto& clip) { reports.emplace_back(id, clip); }, pending, 1s);
    EXPECT_THAT(reports, ElementsAre(std::pair<std::int64_t, std::optional<std::string>>{7, std::nullopt}));

    const auto done = output.string() + ".done";
    threads.join();
    EXPECT_TRUE(std::filesystem::exists(done)) << "the tool finished";
    EXPECT_FALSE(std::filesystem::exists(output)) << "and nobody keeps its file";
}

// The tool creates its file with the umask's mode; a clip is evidence and the user's alone.
TEST(EncodeClip, TheClipAndItsFoldersArePrivate) {
    ScratchDir dir;
    const mode_t old_umask = ::umask(022);
    const auto output = dir / "custom/clips/2026-03-01/080509_Frontdoor_43.mp4";
    const bool encoded = encode_clip(real_ffmpeg(), vistrel::testing::scene_frames(64, 48, 4, 100), output).has_value();
    ::umask(old_umask);
    ASSERT_TRUE(encoded);
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    for (auto folder = output.parent_path(); folder != dir.path(); folder = folder.parent_path()) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700U) << folder;
    }
}

// Whatever someone left at the clip's name (a link or a hard link to their file) is cleared before
// the tool writes, so their file keeps its content and mode and the clip is a new file.
TEST(EncodeClip, WhatIsLeftAtTheClipsNameIsNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& victim, const std::filesystem::path& at)> plant;
    } cases[] = {
        {"link", [](const auto& victim, const auto& at) { std::filesystem::create_symlink(victim, at); }},
        {"hard link", [](const auto& victim, const auto& at) { std::filesystem::create_hard_link(victim, at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tool = fake_tool(dir, "", 1, kWrite2000);
        const auto victim = vistrel::testing::write_file(dir / "victim.txt", "keep me");
        std::filesystem::permissions(victim, std::filesystem::perms(0644));
        const auto output = dir / "clips/a.mp4";
        ASSERT_TRUE(platform::ensure_private_dir(output.parent_path()));
        c.plant(victim, output);
        EXPECT_TRUE(encode_clip(tool, small_clip(), output));
        EXPECT_EQ(vistrel::testing::read_file(victim), "keep me");
        struct stat st {};
        ASSERT_EQ(::stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644U);
        ASSERT_EQ(::lstat(output.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1U);
        EXPECT_EQ(st.st_mode & 07777, 0600U);
    }
}

}  // namespace
}  // namespace vistrel
