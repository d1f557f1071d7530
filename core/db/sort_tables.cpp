/*
 * Runs the SQL for the sort_labels and sort_examples tables on a connection the caller passes in,
 * and keeps no state between calls. Statements are prepared, bound and then run or read row by
 * row, and the first error ends the function and is returned. Vectors enter the database as byte
 * blobs: insert_sort_example encodes them and load_example_vectors decodes them, so the two
 * converters must stay exact opposites. The deleting functions read the thumbnail paths before
 * they remove the rows that hold them.
 */
#include "db/sort_tables.hpp"

#include "db/store_internal.hpp"
#include "platform/trim.hpp"

#include <bit>
#include <cstring>

namespace vistrel::db {

std::vector<std::uint8_t> vector_to_blob(std::span<const float> vector) {
    std::vector<std::uint8_t> blob;
    blob.reserve(vector.size() * 4);
    for (const float f : vector) {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        // Shifting the bits out, lowest byte first, gives the same blob whatever the byte order of
        // the machine. 1.0F has the bits 0x3F800000 and becomes 00 00 80 3F.
        for (unsigned shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return blob;
}

std::vector<float> vector_from_blob(std::span<const std::uint8_t> blob) {
    std::vector<float> vector;
    vector.reserve(blob.size() / 4);
    // Comparing i + 4 with the size, not i with size - 4, keeps a blob shorter than 4 bytes from
    // wrapping the unsigned subtraction. With 9 bytes the loop runs for i = 0 and 4 and stops at
    // 8, because 12 > 9.
    for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
        // Each byte is widened to 32 unsigned bits before the shift; otherwise it would be
        // promoted to int, and a top byte of 0x80 or more would land in the sign bit.
        const std::uint32_t bits = static_cast<std::uint32_t>(blob[i]) | (static_cast<std::uint32_t>(blob[i + 1]) << 8U) |
                                   (static_cast<std::uint32_t>(blob[i + 2]) << 16U) |
                                   (static_cast<std::uint32_t>(blob[i + 3]) << 24U);
        vector.push_back(std::bit_cast<float>(bits));
    }
    return vector;
}

StoreResult<std::int64_t> insert_sort_label(StoreConnection& conn, std::string_view name) {
    auto stmt = conn.prepare("INSERT INTO sort_labels (name) VALUES (?1)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_text(1, platform::trim_unicode_space(name)));
    VISTREL_STORE_TRY(stmt->run());
    // The row id belongs to the connection, not to the statement, so it has to be read before
    // another insert runs on conn.
    return conn.last_insert_rowid();
}

StoreResult<void> rename_sort_label(StoreConnection& conn, std::int64_t id, std::string_view name) {
    auto stmt = conn.prepare("UPDATE sort_labels SET name = ?2 WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, id));
    VISTREL_STORE_TRY(stmt->bind_text(2, name));
    return stmt->run();
}

StoreResult<std::vector<SortLabel>> list_sort_labels(StoreConnection& conn) {
    // Counting in a subquery keeps labels without examples in the list with a count of 0; a plain
    // join would drop them.
    auto stmt = conn.prepare(
        "SELECT l.id, l.name, (SELECT COUNT(*) FROM sort_examples e WHERE e.label_id = l.id) FROM sort_labels l "
        "ORDER BY l.id");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::vector<SortLabel> labels;
    // The extra parentheses keep the commas between the template arguments from splitting the
    // macro's argument.
    VISTREL_STORE_TRY((for_each_row<std::int64_t, std::string, std::int64_t>(
        *stmt, [&](std::int64_t id, std::string name, std::int64_t count) {
            // The count arrives as a signed number. A negative one is clamped to 0, since
            // converting -1 directly would give 18446744073709551615.
            labels.push_back(SortLabel{id, std::move(name), count < 0 ? 0U : static_cast<std::uint64_t>(count)});
        })));
    return labels;
}

StoreResult<std::int64_t> insert_sort_example(StoreConnection& conn, std::int64_t label_id,
                                              std::span<const float> vector, const std::optional<std::string>& thumb) {
    const std::vector<std::uint8_t> blob = vector_to_blob(vector);
    auto stmt = conn.prepare("INSERT INTO sort_examples (label_id, vector, thumb, created) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, label_id));
    VISTREL_STORE_TRY(stmt->bind_blob(2, blob));
    VISTREL_STORE_TRY(stmt->bind_opt_text(3, thumb));
    VISTREL_STORE_TRY(stmt->bind_i64(4, unix_now()));
    VISTREL_STORE_TRY(stmt->run());
    return conn.last_insert_rowid();
}

StoreResult<std::vector<SortExample>> list_sort_examples(StoreConnection& conn, std::int64_t label_id) {
    auto stmt = conn.prepare("SELECT id, thumb FROM sort_examples WHERE label_id = ?1 ORDER BY id DESC");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, label_id));
    std::vector<SortExample> examples;
    VISTREL_STORE_TRY((for_each_row<std::int64_t, std::optional<std::string>>(
        *stmt, [&](std::int64_t id, std::optional<std::string> thumb) {
            examples.push_back(SortExample{id, std::move(thumb)});
        })));
    return examples;
}

StoreResult<std::optional<std::string>> delete_sort_example(StoreConnection& conn, std::int64_t example_id) {
    std::optional<std::string> thumb;
    {
        // The path has to be fetched while the row still exists. The inner scope destroys this
        // select before the delete below runs. Without a matching row thumb stays empty, and the
        // delete then simply matches nothing.
        auto select = conn.prepare("SELECT thumb FROM sort_examples WHERE id = ?1");
        if (!select) return std::unexpected(std::move(select.error()));
        VISTREL_STORE_TRY(select->bind_i64(1, example_id));
        auto row = select->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (*row) {
            auto value = select->column_opt_text(0);
            if (!value) return std::unexpected(std::move(value.error()));
            thumb = std::move(*value);
        }
    }
    VISTREL_STORE_TRY(run_with(conn, "DELETE FROM sort_examples WHERE id = ?1", example_id));
    return thumb;
}

StoreResult<std::vector<std::string>> delete_sort_label(StoreConnection& conn, std::int64_t label_id) {
    // One transaction: a failure part way leaves the label and all its examples in place.
    auto tx = conn.begin_write();
    if (!tx) return std::unexpected(std::move(tx.error()));

    std::vector<std::string> paths;
    // Collected first, because after the next statement the paths could no longer be queried.
    VISTREL_STORE_TRY(append_texts(conn, "SELECT thumb FROM sort_examples WHERE label_id = ?1", label_id, 1, paths));
    VISTREL_STORE_TRY(run_with(conn, "DELETE FROM sort_examples WHERE label_id = ?1", label_id));
    VISTREL_STORE_TRY(run_with(conn, "DELETE FROM sort_labels WHERE id = ?1", label_id));
    // The paths are returned only once the commit has succeeded, so the caller does not remove
    // files of examples that are still stored. An earlier return leaves tx uncommitted.
    VISTREL_STORE_TRY(tx->commit());
    return paths;
}

StoreResult<std::vector<std::pair<std::int64_t, std::vector<float>>>> load_example_vectors(StoreConnection& conn) {
    auto stmt = conn.prepare("SELECT label_id, vector FROM sort_examples");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::vector<std::pair<std::int64_t, std::vector<float>>> out;
    VISTREL_STORE_TRY((for_each_row<std::int64_t, std::vector<std::uint8_t>>(
        *stmt, [&](std::int64_t label, const std::vector<std::uint8_t>& blob) {
            // An empty blob gives an empty vector, and its label is still reported, so callers can
            // meet vectors of differing lengths.
            out.emplace_back(label, vector_from_blob(blob));
        })));
    return out;
}

}  // namespace vistrel::db
