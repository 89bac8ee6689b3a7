#pragma once

// A sub-model's state read switch, learned from its own section's parse
// alone before any sub-model opens a state file.

#include "framework/file_uses.h"

namespace sectionprobe {

// `make` builds the sub-model's section-only object, `readSwitch` takes the
// switch from it (-1 when the sub-model is off). A section that cannot be
// read gives -1 too: the construction proper reports it at its usual place.
// The probe claims no file for the object built later.
template <class Make, class Switch>
int ReadSwitch(Make make, Switch readSwitch) {
    const fileuses::ClaimsPaused paused;
    try {
        const auto probe = make();
        return readSwitch(*probe);
    } catch (...) {
        return -1;
    }
}

}  // namespace sectionprobe
