#pragma once

// Test builds only: file dialogs answered from a list instead of a chooser window, so the desktop
// scenarios need no typing into GTK's dialog and can check what the page asked for.
//
// VISTREL_TEST_DIALOG_ANSWERS holds a JSON array; each open or save dialog takes the next element as
// its answer (a path, null for a cancel, a list for a multiple choice), and null once the list is
// used up. When VISTREL_TEST_DIALOG_LOG names a file, every dialog first appends one JSON line
// {"kind":"open"|"save","options":{...as the page sent them}} to it.
//
// Used on the GTK main thread only.

#include "json/value.hpp"
#include "platform/env.hpp"

#include <deque>
#include <optional>
#include <string>

namespace vistrel::app {

class DialogStub {
public:
    // Nothing unless VISTREL_TEST_DIALOG_ANSWERS is set; an unreadable list answers every dialog null.
    [[nodiscard]] static std::optional<DialogStub> from_env(const platform::EnvLookup& env);

    // The JSON text of the next answer, after recording the dialog.
    [[nodiscard]] std::string answer(bool save, const json::Value* options);

private:
    std::deque<json::Value> answers_;
    std::string log_path_;
};

}  // namespace vistrel::app
