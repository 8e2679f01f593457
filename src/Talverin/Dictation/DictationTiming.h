#pragma once

#include "Runtime/Milliseconds.h"
#include "TalverinCore/PillState.h"

#include <cmath>
#include <cstdint>
#include <map>

namespace talverin {

// The dictation controller's timing constants. The service bundle carries one set and the
// controller copies it when it is made; nothing else in the controller assumes a value. The
// member initialisers are the values the application runs with.
struct DictationTiming {
    double showDelay = 0.13;         // key-down to the first pill
    double cautiousShowDelay = 0.45; // the same with the popover open or secure input on
    double tapMax = 0.25;            // a release sooner than this after key-down is a tap
    double doubleTapWindow = 0.35;   // wait after a tap's release for a second press
    double doubleTapSlack = 0.03;    // added to that window
    int postRollMs = 150;            // recording kept after a hold's release
    int contextTimeoutMs = 100;      // accessibility messaging timeout of one context read
    double contextWait = 0.6;        // longest wait for the context once the clip is in hand
    // The longest one read of the field takes: the reader's own budget, and its answer's way
    // back. Where nothing was found by the end of the wait above, a read still under way is
    // waited for this long from its start: words without their field go in glued to the text
    // before them, and unwatched.
    double contextReadMax = 2.5;
    // A read that found no element is tried again this often while the key is held, this long
    // after the last: an application that was busy for a moment, or whose tree was still being
    // built, is read once it has answered, and the dictation gets its field all the same.
    int contextRereads = 4;
    double contextRereadDelay = 0.2;
    // A web page building the tree it was asked for shows its field only once that is done: it
    // is read again for as long as the key is held, and after the release for this long more,
    // before the words are left on the clipboard instead.
    double pageFieldWait = 3.0;
    // How long a field whose program does not say whether it is a password field is asked
    // again, its words kept in memory meanwhile: a busy page answers when it can.
    double fieldAnswerWait = 60.0;
    double activationMax = 0.5;      // longest wait for the target after the popover closed
    double activationPoll = 0.02;    // poll period of that wait
    double handsFreeMax = 118;       // a hands-free dictation stops this long after key-down
    double handsFreeTick = 0.5;      // refresh period of the hands-free pill
    double levelInterval = 1.0 / 30; // least gap between two levels sent to the pill
    // How long each result pill stays.
    std::map<PillState::Kind, double> resultHold = {
        {PillState::Kind::inserted, 1.1}, {PillState::Kind::copied, 2.4},
        {PillState::Kind::learned, 1.8},  {PillState::Kind::offline, 2.4},
        {PillState::Kind::silence, 2.0},  {PillState::Kind::refused, 2.6},
        {PillState::Kind::limit, 3.0},
    };

    // A kind without an entry stays as long as the plainest result.
    double resultHoldFor(PillState::Kind kind) const {
        auto it = resultHold.find(kind);
        return it == resultHold.end() ? 2.0 : it->second;
    }
};

} // namespace talverin
