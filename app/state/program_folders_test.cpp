/*
 * Checks folder resolution, the onboarded marker and the retention pass against real files. Tests
 * that need an environment build an AppEnv on a scratch home, or one without folders, so that
 * settings.json, the store and the captures land there and the time is a constant. The retention
 * tests share one order: put settings.json in place, open the store, write files, insert events
 * naming them, call apply_retention, then compare files and event count. The connection they
 * opened stays open through the pass and afterwards counts what is left.
 */
#include "app/state/program_folders.hpp"

#include "app/state/settings_file.hpp"
#include "app/state/test_env.hpp"
#include "db/events_table.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;

// The fixed `now` makes event ages exact: the retention tests subtract whole days from the same
// number, so their outcome does not depend on the day they run.
AppEnv env_for(const fs::path& home, std::int64_t now = 1'700'000'000) { return testing::env_with_home(home, now); }

AppEnv env_without_home() { return testing::env_without_folders(); }

// An event of time `ts` whose snapshot column names `snapshot` as it stands.
void insert_old_event(db::StoreConnection& conn, std::int64_t ts, const std::string& snapshot) {
    // The text time is the same for every caller, whatever `ts` is; the age that matters to the
    // retention tests is the one in `ts`.
    EventRecord event;
    event.ts = ts;
    event.time = "2023-08-06T00:00:00";
    auto id = db::insert_event(conn, event);
    // A failed ASSERT returns from this helper only. The calling test goes on and fails later at
    // its event count or file checks.
    ASSERT_TRUE(id);
    ASSERT_TRUE(db::set_event_actions(conn, *id, "[]", snapshot));
}

// Each row gives a storageDir and the folder that must come out of it. The accepted ones come back
// trimmed but otherwise as written, so "real/../store" keeps its "..". The ideographic and
// no-break spaces around "/mnt/clips" show that trimming goes beyond ASCII.
TEST(Folders, StorageFolderCases) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    const fs::path fallback = home.path() / ".local/share/com.velmora.vistrel/captures";
    struct Case {
        std::optional<std::string> storage;
        fs::path expected;
    };
    // The last two rows guard against refusing too much: "proc" counts only directly under the
    // root, not inside the home, and "/processes" merely begins with the same letters as "/proc".
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"   ", fallback},
        {"\u3000/mnt/clips\u00a0", "/mnt/clips"},
        {" /mnt/clips ", "/mnt/clips"},
        {"relative/clips", fallback},
        {"/", fallback},
        {"//", fallback},
        // The root however written or linked to: the media scheme would serve the whole disk.
        {"/./", fallback},
        {"/tmp/..", fallback},
        {"/proc/self/root", fallback},
        {(home.path() / "root-link").string(), fallback},
        {(home.path() / "root-link/..").string(), fallback},
        {(home.path() / "real/../store").string(), home.path() / "real/../store"},
        // The kernel's folders, however reached: "/proc/self/cwd" is wherever the program started.
        {"/proc/self/cwd", fallback},
        {"/proc/self/cwd/clips", fallback},
        {"/tmp/../proc/self/cwd", fallback},
        {"/proc", fallback},
        {"/sys/kernel", fallback},
        {"/dev/shm/clips", fallback},
        {(home.path() / "cwd-link").string(), fallback},
        {(home.path() / "cwd-link/clips").string(), fallback},
        {(home.path() / "relative-cwd-link").string(), fallback},
        {(home.path() / "proc/self/cwd").string(), home.path() / "proc/self/cwd"},
        {"/processes/clips", "/processes/clips"},
    };
    // The links must exist before the loop, since captures_dir follows them on disk. The table
    // above only holds their names.
    fs::create_directory_symlink("/", home.path() / "root-link");
    fs::create_directory_symlink("/proc/self/cwd", home.path() / "cwd-link");
    // Surplus ".." steps stay at the root, so ten of them reach "/" from a scratch folder up to
    // ten levels deep, and the link then leads to /proc/self/cwd without being absolute.
    fs::create_directory_symlink("../../../../../../../../../../proc/self/cwd", home.path() / "relative-cwd-link");
    // Comparing the expected object with a path also demands success: an error never equals a
    // path, so a failed lookup is reported here as well.
    for (const auto& c : cases) {
        Settings settings;
        settings.storage_dir = c.storage;
        EXPECT_EQ(captures_dir(env, settings), c.expected) << c.storage.value_or("<unset>");
    }
    EXPECT_EQ(captures_dir(env_without_home(), Settings{}).error(), "cannot resolve the data folder");
    EXPECT_EQ(database_path(env), home.path() / ".local/share/com.velmora.vistrel/vistrel.db");
}

// A bind mount of the root shows the whole disk under another name. Mounting needs a private mount
// namespace of our own (a child process run as root); elsewhere the test is skipped.
TEST(Folders, ABindMountOfTheRootIsTheRoot) {
    // mkdtemp overwrites the X's in place, so the string has to be writable and holds the real
    // folder name from the next line on.
    std::string point = (fs::temp_directory_path() / "vistrel-root-bind-XXXXXX").string();
    ASSERT_NE(::mkdtemp(point.data()), nullptr);
    // Exit code of the child for "could not set up the mount", kept apart from 0 (refused as it
    // should be) and 1 (wrongly accepted), so that missing rights lead to a skip and not to a
    // failure.
    constexpr int kCannotMount = 77;
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves through _exit on every path, so it neither runs the test runner's exit
    // handlers nor flushes a second copy of output buffered before the fork. Marking the mounts
    // private has to come before the bind mount, or the new mount could propagate out of the
    // namespace.
    if (child == 0) {
        // The mount lives and dies with this process's own namespace: nothing reaches the host.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/", point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(kCannotMount);
        }
        // The second half keeps the rule narrow: the mount point itself is the root and refused,
        // while "tmp" below it is an ordinary folder and must stay usable. A check that refused
        // everything under the mount would fail here.
        const bool refused = storage_folder_problem(point) == "choose an absolute folder other than /" &&
                             usable_storage_folder(fs::path(point) / "tmp");
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    // Waiting before the rmdir matters: once the child has ended, its namespace and the mount in
    // it are gone.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::rmdir(point.c_str());  // only ever an empty folder: never removed recursively
    // The exit code means something only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no private mount namespace for this user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a bind mount of / was taken as a storage folder";
}

// The scratch home starts empty, so the modes seen here are those open_database gave to what it
// created. Masking with 0777 drops the file type bits that stat returns in the same field.
TEST(Folders, EmptyHomeGetsAPrivateDatabase) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    auto conn = open_database(env);
    ASSERT_TRUE(conn) << conn.error();
    struct stat st {};
    ASSERT_EQ(::stat(database_path(env)->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(data_dir(env)->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

// Goes through removal of a missing marker, writing, and removal of a present one. The content is
// compared whole, so a trailing newline would fail the test.
TEST(Onboarding, MarkerHoldsOneWithoutNewline) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    EXPECT_FALSE(is_onboarded(env));
    ASSERT_TRUE(set_onboarded_impl(env, false));  // nothing to delete is fine
    ASSERT_TRUE(set_onboarded_impl(env, true));
    EXPECT_TRUE(is_onboarded(env));
    EXPECT_EQ(vistrel::testing::read_file(*onboarded_path(env)), "1");
    ASSERT_TRUE(set_onboarded_impl(env, false));
    EXPECT_FALSE(is_onboarded(env));
}

// Reading and writing differ on purpose here: the question is answered with true, yet both writes
// fail. Even removal is an error without a config folder, unlike removal of a missing marker
// inside one.
TEST(Onboarding, WithoutConfigFolder) {
    const AppEnv env = env_without_home();
    EXPECT_TRUE(is_onboarded(env));
    EXPECT_EQ(set_onboarded_impl(env, true).error(), "no config directory");
    EXPECT_EQ(set_onboarded_impl(env, false).error(), "no config directory");
}

// One event per age (in days) with its own snapshot file; a retention pass with the settings file
// holding `retention` must keep exactly the events younger than the effective period.
TEST(Retention, PurgesByTheSettingsFileAndDeletesReleasedFiles) {
    constexpr std::int64_t kNow = 1'700'000'000;
    constexpr std::int64_t kDay = 86'400;
    struct Case {
        std::optional<std::uint32_t> retention;
        std::int64_t kept_days;
    };
    // The pairs are the stored value and the days it must amount to: unset gives 30, 0 is raised
    // to 1, 1000 is lowered to 365, and the two limits 1 and 365 stand as they are.
    for (const Case& c : {Case{std::nullopt, 30}, Case{0, 1}, Case{1, 1}, Case{1000, 365}, Case{365, 365}}) {
        vistrel::testing::ScratchDir home;
        const AppEnv env = env_for(home.path(), kNow);
        Settings settings;
        settings.retention_days = c.retention;
        ASSERT_TRUE(save_settings(env, settings));
        auto conn = open_database(env);
        ASSERT_TRUE(conn);
        const fs::path captures = *captures_dir(env, settings);
        fs::create_directories(captures);
        std::map<std::int64_t, fs::path> files;
        // The ages lie on both sides of each period in use: 0 and 1 for one day, 29 and 31 for
        // thirty, 364 and 366 for a year.
        for (std::int64_t age : {0L, 1L, 2L, 29L, 31L, 364L, 366L}) {
            EventRecord event;
            // The extra second puts every event just past its whole number of days. With age 1,
            // `ts` is 1'699'913'599, while one day back from kNow is 1'699'913'600, so a one-day
            // period must purge it without the test resting on how an exact tie is treated.
            event.ts = kNow - age * kDay - 1;
            // The text is the same for every age, so only `ts` can tell the events apart for the
            // purge.
            event.time = "2023-11-14T00:00:00";
            event.source_id = 1;
            event.kind = "enter";
            auto id = db::insert_event(*conn, event);
            ASSERT_TRUE(id);
            files[age] = vistrel::testing::write_file(captures / "snapshots" / (std::to_string(age) + ".jpg"), "x");
            ASSERT_TRUE(db::set_event_actions(*conn, *id, "[]", files[age].string()));
        }
        apply_retention(env);
        for (const auto& [age, file] : files) {
            // Strictly less, because of that extra second: the event of age 1 is already older
            // than a one-day period.
            const bool kept = age < c.kept_days;
            // 9999 only marks an unset period in the failure text.
            EXPECT_EQ(fs::exists(file), kept) << "retention " << c.retention.value_or(9999) << " age " << age;
        }
        auto remaining = db::event_stats(*conn);
        ASSERT_TRUE(remaining);
        std::int64_t expected = 0;
        // For thirty days this counts ages 0, 1, 2 and 29, so 4 events must remain; for one day 1,
        // for 365 days 6.
        for (const auto& [age, file] : files) expected += age < c.kept_days ? 1 : 0;
        EXPECT_EQ(remaining->events, expected);
    }
}

// Events of 100 days ago under settings files that cannot be read whole: only a readable period may
// delete anything.
TEST(Retention, OnlyAReadablePeriodDeletes) {
    constexpr std::int64_t kNow = 1'700'000'000;
    // `make` puts whatever the case needs at the path of settings.json, possibly nothing, and
    // `purged` says whether the event and its snapshot must be gone after the pass.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool purged;
    };
    // The content is captured by value because the returned function runs later, when the argument
    // of this call no longer exists.
    const auto text = [](std::string content) {
        return [content](const fs::path& path) { vistrel::testing::write_file(path, content); };
    };
    // The event is 100 days old. In the first row it stays because 365 is honoured despite the bad
    // theme; in the second it goes because 99 is just short of its age. A missing file means the
    // default of 30 days, so it goes too. The rows that keep it otherwise have no readable period.
    // The FIFO has no writer, so a read that waited for one would hang the test.
    const Case cases[] = {
        {"another key of the wrong type", text(R"({"analytics": false, "retentionDays": 365, "theme": 5})"), false},
        {"a readable period", text(R"({"retentionDays": 99, "theme": 5})"), true},
        {"no file", [](const fs::path&) {}, true},
        {"retention of the wrong type", text(R"({"retentionDays": -1})"), false},
        {"retention as text", text(R"({"retentionDays": "365"})"), false},
        {"malformed", text(R"({"retentionDays": 365,)"), false},
        {"a folder", [](const fs::path& path) { fs::create_directories(path); }, false},
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vistrel::testing::ScratchDir home;
        const AppEnv env = env_for(home.path(), kNow);
        // The config folder is made first because mkfifo does not create parents.
        fs::create_directories(settings_path(env)->parent_path());
        c.make(*settings_path(env));
        auto conn = open_database(env);
        ASSERT_TRUE(conn);
        // Default settings give the right folder here because no case sets a storage folder, so
        // the pass looks for released files in the same place.
        const fs::path snapshot =
            vistrel::testing::write_file(*captures_dir(env, Settings{}) / "snapshots/old.jpg", "x");
        insert_old_event(*conn, kNow - 100 * 86'400, snapshot.string());
        apply_retention(env);
        EXPECT_EQ(db::event_stats(*conn)->events, c.purged ? 0 : 1);
        EXPECT_EQ(fs::exists(snapshot), !c.purged);
    }
}

// The snapshot column names files anywhere; a purge deletes only regular files in the folders the
// program writes snapshots, clips and thumbnails to, whatever the stored text says: never the store
// itself, the models or anything else in the storage or data folder.
TEST(Retention, DeletesOnlyRegularFilesInTheFoldersTheProgramWritesThemTo) {
    constexpr std::int64_t kNow = 1'700'000'000;
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path(), kNow);
    const fs::path storage = home.path() / "storage";
    Settings settings;
    settings.storage_dir = storage.string();
    ASSERT_TRUE(save_settings(env, settings));
    const fs::path data = *data_dir(env);
    const fs::path victims = home.path() / "victims";
    // Target of the rows that try to lead the deletion out of the program's folders; its text is
    // compared at the end.
    const fs::path outside = vistrel::testing::write_file(victims / "x.txt", "precious");
    auto conn = open_database(env);
    ASSERT_TRUE(conn);
    const fs::path store = *database_path(env);
    // SQLite removes the write-ahead log when the last connection closes, so `conn` has to stay
    // open for this file to be there before and after the pass.
    const fs::path wal = store.string() + "-wal";
    ASSERT_TRUE(fs::exists(wal));
    const fs::path detector = vistrel::testing::write_file(data / "models/detector_coco_s.onnx", "model");
    fs::create_directories(storage / "snapshots/sub");
    fs::create_directories(storage / "clips");
    // These entries all sit inside folders where deletion is allowed, yet lead elsewhere or are
    // not regular files: a link to an outside folder, a link to the data folder, a link to a
    // single file, a folder with an image name and a FIFO. Judging the stored text alone would let
    // them through.
    fs::create_directory_symlink(victims, storage / "snapshots/link-to-victims");
    fs::create_directory_symlink(data, storage / "clips/link-to-data");
    fs::create_symlink(outside, storage / "snapshots/sub/link.jpg");
    fs::create_directories(storage / "snapshots/folder.jpg");
    ASSERT_EQ(::mkfifo((storage / "snapshots/fifo.jpg").c_str(), 0600), 0);
    // `stored` is the text put in the database, while `file` is the path checked afterwards. They
    // differ where the text takes a detour, as in "snapshots/sub/../d.jpg" for "snapshots/d.jpg".
    struct Case {
        std::string stored;
        fs::path file;  // what must (or must not) be gone afterwards
        bool deleted;
    };
    // Creates the file while the table is being built and hands back its path, so a row both sets
    // up and describes its case.
    const auto written = [](const fs::path& path) { return vistrel::testing::write_file(path, "x"); };
    // The sixth row shows that the data folder's "captures" is still cleaned when another storage
    // folder is set, so files from before such a change can go.
    const Case cases[] = {
        {written(storage / "snapshots/a.jpg").string(), storage / "snapshots/a.jpg", true},
        {written(storage / "snapshots/sub/b.jpg").string(), storage / "snapshots/sub/b.jpg", true},
        {written(storage / "snapshots/manual/m.jpg").string(), storage / "snapshots/manual/m.jpg", true},
        {written(storage / "clips/2023-08-06/c.mp4").string(), storage / "clips/2023-08-06/c.mp4", true},
        {written(storage / "sort/t.jpg").string(), storage / "sort/t.jpg", true},
        {written(data / "captures/sort/old-default.jpg").string(), data / "captures/sort/old-default.jpg", true},
        {(storage / "snapshots/sub/../d.jpg").string(), written(storage / "snapshots/d.jpg"), true},
        // The store, the models and anything else the program keeps in its folders.
        {store.string(), store, false},
        {wal.string(), wal, false},
        {detector.string(), detector, false},
        {(storage / "clips/link-to-data/vistrel.db").string(), store, false},
        {(storage / "snapshots/../../.local/share/com.velmora.vistrel/vistrel.db").string(), store, false},
        {written(data / "thumb.jpg").string(), data / "thumb.jpg", false},
        {written(storage / "chime.wav").string(), storage / "chime.wav", false},
        {written(storage / "e.jpg").string(), storage / "e.jpg", false},
        {(storage / "snapshots").string(), storage / "snapshots", false},
        // Outside, or not a regular file.
        {outside.string(), outside, false},
        {"~/victims/x.txt", outside, false},
        {"victims/x.txt", outside, false},
        {(storage / "snapshots/../../victims/x.txt").string(), outside, false},
        {(storage / "snapshots/link-to-victims/x.txt").string(), outside, false},
        {(storage / "snapshots/sub/link.jpg").string(), storage / "snapshots/sub/link.jpg", false},
        {(storage / "snapshots/folder.jpg").string(), storage / "snapshots/folder.jpg", false},
        {(storage / "snapshots/fifo.jpg").string(), storage / "snapshots/fifo.jpg", false},
        {written(home.path() / "storage2/snapshots/d.jpg").string(), home.path() / "storage2/snapshots/d.jpg", false},
        {storage.string(), storage, false},
    };
    for (const Case& c : cases) {
        // No period is set, so the default of 30 days applies and all of these events, 40 days
        // old, are due.
        insert_old_event(*conn, kNow - 40 * 86'400, c.stored);
    }
    const fs::path cwd = fs::current_path();
    // From here "victims/x.txt" would name the real outside file if it were resolved against the
    // working folder. That folder belongs to the whole process, so it is put back after the pass.
    fs::current_path(home.path());  // a relative path must not be taken from the working folder
    apply_retention(env);
    fs::current_path(cwd);
    // Every event goes, including those whose file is left alone: a refused path does not keep its
    // row.
    EXPECT_EQ(db::event_stats(*conn)->events, 0);
    for (const Case& c : cases) {
        std::error_code error;
        // symlink_status looks at the entry itself, so for "link.jpg" the link must still be
        // there, not just its target.
        EXPECT_EQ(fs::symlink_status(c.file, error).type() == fs::file_type::not_found, c.deleted) << c.stored;
    }
    // Existence alone would not show a file that was emptied or rewritten.
    EXPECT_EQ(vistrel::testing::read_file(outside), "precious");
    EXPECT_EQ(vistrel::testing::read_file(detector), "model");
}

// The storage folder itself counts as inside. "storage/new/b.mp4" does too, although "new" does
// not exist, because resolution goes only as far as the path is there.
TEST(Folders, InsideProgramFoldersComparesWholeResolvedComponents) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    Settings settings;
    settings.storage_dir = (home.path() / "storage").string();
    fs::create_directories(home.path() / "storage");
    // Leads from the storage folder back to the home, so "storage/up/a.jpg" begins with the right
    // components but resolves to "a.jpg" in the home, which is outside.
    fs::create_directory_symlink(home.path(), home.path() / "storage/up");
    const fs::path data = *data_dir(env);
    struct Case {
        fs::path path;
        bool inside;
    };
    const Case cases[] = {
        {home.path() / "storage/a.jpg", true},
        {home.path() / "storage/new/b.mp4", true},
        {data / "models/x.onnx", true},
        {home.path() / "storage", true},
        {home.path() / "storage2/a.jpg", false},
        {home.path() / "storage/../a.jpg", false},
        {home.path() / "storage/up/a.jpg", false},
        {"storage/a.jpg", false},
        {"/etc/passwd", false},
    };
    for (const Case& c : cases) EXPECT_EQ(inside_program_folders(env, settings, c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace vistrel::app
