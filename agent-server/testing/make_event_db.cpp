// Writes the event database the MCP client acceptance test reads: two sources and 120 events.
//
//   sources  1 "Front door" (a stream whose address carries a password), 2 "Desk" (screen, monitor 1)
//   events   ids 1..120; odd ids on source 1, even ids on source 2; every third id (3, 6, ...) is a
//            "car", the rest "person"; ids 1..60 on 2024-05-01, ids 61..120 on 2024-05-02, a minute
//            apart from 08:00; one rule "Watch"; score 0.5 + id / 1000; id 120 has a box, a snapshot
//            (with the outcome of the snapshot action that took it) and a clip.
//
// Usage: make_event_db <database path>

#include "actions/action.hpp"
#include "db/event_store.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace vistrel;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_event_db <database path>\n");
        return 2;
    }
    auto conn = db::open_event_store(argv[1]);
    if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().text().c_str());
        return 1;
    }
    const auto fail = [](const db::StoreError& e) {
        std::fprintf(stderr, "%s\n", e.text().c_str());
        return 1;
    };
    if (auto s = db::insert_source(*conn, "Front door", SourceKind::Stream{"rtsp://admin:hunter2@cam.local/live"}, {});
        !s) {
        return fail(s.error());
    }
    if (auto s = db::insert_source(*conn, "Desk", SourceKind::Screen{1, std::nullopt}, {}); !s) return fail(s.error());

    auto tx = conn->begin_write();
    if (!tx) return fail(tx.error());
    for (int id = 1; id <= 120; ++id) {
        EventRecord e;
        const int day = id <= 60 ? 1 : 2;
        e.time = fmt::format("2024-05-0{}T08:{:02}:00", day, (id - 1) % 60);
        e.ts = 1714550400 + id * 60;
        e.source_id = id % 2 == 1 ? 1 : 2;
        e.source_name = e.source_id == 1 ? "Front door" : "Desk";
        e.rule_id = 1;
        e.rule_name = "Watch";
        e.kind = "appear";
        e.label = id % 3 == 0 ? "car" : "person";
        e.score = 0.5F + static_cast<float>(id) / 1000.0F;
        e.count = 1;
        if (id == 120) e.bbox = Box{0.25F, 0.25F, 0.5F, 0.75F};
        auto inserted = db::insert_event(*conn, e);
        if (!inserted) return fail(inserted.error());
    }
    if (auto done = tx->commit(); !done) return fail(done.error());
    // Snapshot and clip of the newest event are recorded as the desktop program records them.
    const std::string snapshot = "/captures/120.jpg";
    const std::string outcomes = action_outcomes_json({ActionOutcome{"snapshot", true, "saved", snapshot}});
    if (auto r = db::set_event_actions(*conn, 120, outcomes, snapshot); !r) return fail(r.error());
    if (auto r = db::set_event_clip(*conn, 120, "/captures/120.mp4"); !r) return fail(r.error());
    return 0;
}
