// The two shapes of tearing down that every owner of a connection shares, so that each
// keeps the same rule: the first failure is the one that goes on, and a destructor lets none
// out.
#pragma once

// Runs `step`, then `next` whether or not `step` raised. Raises the first failure: what `step`
// raised (whatever `next` raises then is put aside), else what `next` raises.
template <typename Step, typename Next>
void thenAlways(Step step, Next next) {
    try {
        step();
    } catch (...) {
        try {
            next();
        } catch (...) {
            // `step` failed first; that is the error that goes on.
        }
        throw;
    }
    next();
}

// Runs `step` and puts aside whatever it raises (memory may have run out too): for a
// destructor, where either an earlier error is on its way or nobody asked to hear of this one.
// An owner that cares calls the step itself first.
template <typename Step>
void settingAnyFailureAside(Step step) noexcept {
    try {
        step();
    } catch (...) {
    }
}
