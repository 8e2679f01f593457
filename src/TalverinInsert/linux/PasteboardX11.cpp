/*
 * Puts the X CLIPBOARD selection behind the pasteboard interface, over a display connection of its
 * own. An unmapped input-only window owns the selection, receives property changes, and gets
 * XFixes notices when the owner changes. While this window owns the clipboard, reads are answered
 * from the offered data in memory; otherwise the foreign owner is asked for its targets and then
 * for each one, all within one time bound. A watcher thread started by serveOn polls the
 * connection and posts the handling of what arrived onto the caller's queue, waiting for each
 * task. The destructor stops the watcher through an eventfd before the display closes.
 */
#include "TalverinInsert/linux/PasteboardX11.h"

#include "Runtime/linux/XErrorTrap.h"
#include "TalverinInsert/linux/ClipboardConnectionX11.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>

namespace talverin {

Result<std::unique_ptr<PasteboardX11>, PasteboardX11Error>
PasteboardX11::create(const std::string& displayName) {
    XErrorTrap::initThreads();
    const char* name = displayName.empty() ? nullptr : displayName.c_str();
    Display* display = XOpenDisplay(name);
    if (!display)
        return fail(PasteboardX11Error::noDisplay,
                    std::string("cannot open display ") + XDisplayName(name));
    int fixesEvent = 0;
    int fixesError = 0;
    // Without XFixes no owner change would be noticed, so creation fails, and the display is
    // closed first so it is not left open.
    if (!XFixesQueryExtension(display, &fixesEvent, &fixesError)) {
        XCloseDisplay(display);
        return fail(PasteboardX11Error::noXFixes, "the X server has no XFIXES extension");
    }
    auto impl = std::make_unique<ClipboardConnectionX11>();
    impl->display = display;
    impl->fixesEvent = fixesEvent;
    int resEvent = 0;
    int resError = 0;
    int major = 0;
    int minor = 0;
    // XRes is optional and counts only from version 1.2: 1.1 leaves hasXRes false, while 1.2 or
    // 2.0 sets it.
    impl->hasXRes = XResQueryExtension(display, &resEvent, &resError) &&
                    XResQueryVersion(display, &major, &minor) &&
                    (major > 1 || (major == 1 && minor >= 2));
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // PropertyChangeMask makes property changes on this window arrive as events, which replies to
    // its conversions need.
    impl->window =
        XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent,
                      InputOnly, CopyFromParent, CWEventMask, &attributes);
    impl->clipboard = impl->atom("CLIPBOARD");
    impl->targets = impl->atom("TARGETS");
    impl->timestamp = impl->atom("TIMESTAMP");
    impl->multiple = impl->atom("MULTIPLE");
    impl->incr = impl->atom("INCR");
    impl->utf8 = impl->atom("UTF8_STRING");
    impl->textPlain = impl->atom("text/plain;charset=utf-8");
    impl->atomPair = impl->atom("ATOM_PAIR");
    impl->manager = impl->atom("CLIPBOARD_MANAGER");
    impl->saveTargets = impl->atom("SAVE_TARGETS");
    impl->hint = impl->atom(passwordHint);
    impl->property = impl->atom("TALVERIN_CLIPBOARD");
    impl->stamp = impl->atom("TALVERIN_TIMESTAMP");
    impl->deleteTarget = impl->atom("DELETE");
    impl->insertSelection = impl->atom("INSERT_SELECTION");
    impl->insertProperty = impl->atom("INSERT_PROPERTY");
    // Owner changes, destruction of the owner's window and the owner client closing are all
    // reported, so the change count can follow each of them.
    XFixesSelectSelectionInput(display, impl->window, impl->clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // The server handles all of the setup before the object exists, so a failure shows up during
    // creation.
    XSync(display, False);
    return std::unique_ptr<PasteboardX11>(new PasteboardX11(std::move(impl)));
}

PasteboardX11::PasteboardX11(std::unique_ptr<ClipboardConnectionX11> impl)
    : m_impl(std::move(impl)) {
    // An X error on this connection only marks it lost; the calls below check that flag and report
    // failure.
    XErrorTrap::adopt(
        m_impl->display,
        [](void* self) { static_cast<ClipboardConnectionX11*>(self)->lost = true; }, m_impl.get());
    // If the eventfd cannot be made, m_stopFd is -1 and serveOn never starts the watcher.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    // m_life is shared with posted tasks, which check impl under its mutex before touching the
    // connection.
    m_life->impl = m_impl.get();
    m_impl->served = [this](std::int64_t changeCount) {
        if (onServed)
            onServed(changeCount);
    };
}

PasteboardX11::~PasteboardX11() {
    {
        // This is cleared first. A task that already holds the life mutex finishes before this
        // point, and any task that runs later sees null and does nothing.
        std::lock_guard alive(m_life->mutex);
        m_life->impl = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        // m_stopping releases the watcher's wait on m_drained, and the eventfd write below wakes
        // its poll.
        m_stopping = true;
    }
    m_drained.notify_all();
    if (m_stopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_stopFd, &one, sizeof(one));
    }
    if (m_watcher.joinable())
        m_watcher.join();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    // The display is closed only after the watcher has been joined, so the watcher never polls a
    // closed descriptor.
    XCloseDisplay(m_impl->display);
    XErrorTrap::release(m_impl->display);
}

void PasteboardX11::serveOn(std::function<bool(std::function<void()>)> post) {
    // A second call, or a missing eventfd, is ignored, and the first post function is kept.
    if (m_watcher.joinable() || m_stopFd < 0)
        return;
    m_post = std::move(post);
    m_watcher = std::thread([this] { watch(); });
}

// Waits on the connection while the queue is idle and hands what arrived to the queue; it
// waits for that to be handled before it looks again, so it never races the queue's reads.
void PasteboardX11::watch() {
    const int fd = ConnectionNumber(m_impl->display);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The stop request wins even when the connection is readable at the same time.
        if (fds[1].revents != 0)
            return;
        std::unique_lock lock(m_mutex);
        if (m_stopping)
            return;
        // m_draining is set before the post, so the watcher waits until the task has actually run.
        m_draining = true;
        lock.unlock();
        // The task holds its own copy of m_life, so it can still check impl after this object is
        // gone.
        const bool posted = m_post([this, life = m_life] {
            std::lock_guard alive(life->mutex);
            // Here m_draining stays set; the watcher is then released by m_stopping, which the
            // destructor sets.
            if (!life->impl)
                return;
            { ClipboardConnectionX11::Call call{*life->impl}; }
            std::lock_guard done(m_mutex);
            m_draining = false;
            m_drained.notify_all();
        });
        // If the queue refuses the task, nothing would ever handle the connection, so the watcher
        // ends.
        if (!posted)
            return;
        lock.lock();
        m_drained.wait(lock, [this] { return !m_draining || m_stopping; });
        // The watcher also stops on a hang-up or error on the socket, or once the connection is
        // marked lost.
        if (m_stopping || (fds[0].revents & (POLLERR | POLLHUP)) != 0 || m_impl->lost)
            return;
    }
}

std::int64_t PasteboardX11::changeCount() {
    ClipboardConnectionX11::Call call{*m_impl};
    return m_impl->syncedCount();
}

bool PasteboardX11::owns() {
    ClipboardConnectionX11::Call call{*m_impl};
    // Called only for its effect on the connection state; owner is read afterwards.
    m_impl->syncedCount();
    return m_impl->owner;
}

Result<PasteboardTypeLists, PasteboardError> PasteboardX11::itemTypes() {
    ClipboardConnectionX11& x = *m_impl;
    ClipboardConnectionX11::Call call{x};
    x.pump();
    if (x.lost)
        return fail(PasteboardError::unanswered, "the X connection is lost");
    std::vector<std::string> names;
    // Our own offer is answered from memory, with no round trip to the server.
    if (x.owner) {
        for (const auto& t : x.offered)
            names.push_back(x.name(t.target));
    } else {
        if (x.currentOwner() == None)
            return PasteboardTypeLists{};
        const auto list = x.foreignTargets(ClipboardConnectionX11::now() + readBound);
        if (!list)
            return fail(PasteboardError::unanswered, "the owner gave no list of targets");
        for (Atom a : *list)
            if (!x.isMeta(a))
                names.push_back(x.name(a));
    }
    // A password manager's secret reads as concealed content.
    if (std::find(names.begin(), names.end(), passwordHint) != names.end())
        names.emplace_back(PasteboardTypes::concealed);
    // A list that holds only meta targets reads the same as no owner.
    if (names.empty())
        return PasteboardTypeLists{};
    return PasteboardTypeLists{names};
}

Result<std::vector<ClipItem>, PasteboardError> PasteboardX11::readItems(std::int64_t maxBytes) {
    ClipboardConnectionX11& x = *m_impl;
    ClipboardConnectionX11::Call call{x};
    x.pump();
    if (x.lost)
        return fail(PasteboardError::unanswered, "the X connection is lost");
    if (x.owner) {
        // Sizes are summed before anything is copied: offered entries of 600 and 500 bytes with
        // maxBytes 1000 fail as tooLarge.
        std::int64_t total = 0;
        for (const auto& t : x.offered)
            total += static_cast<std::int64_t>(t.data.size());
        if (total > maxBytes)
            return fail(PasteboardError::tooLarge);
        return x.offeredItems();
    }
    if (x.currentOwner() == None)
        return std::vector<ClipItem>{};
    // One deadline covers the target list and every target together, so slow targets cannot add up
    // past readBound.
    const double bound = ClipboardConnectionX11::now() + readBound;
    const auto list = x.foreignTargets(bound);
    if (!list)
        return fail(PasteboardError::unanswered, "the owner gave no list of targets");
    ClipItem item;
    std::int64_t total = 0;
    for (Atom target : *list) {
        if (x.isMeta(target))
            continue;
        // Each request gets only the budget left: with maxBytes 1000 and 300 bytes read so far,
        // the limit is 700.
        auto read = x.request(target, maxBytes - total, bound);
        if (auto* failure = std::get_if<ClipboardConnectionX11::ReadFailure>(&read)) {
            if (*failure == ClipboardConnectionX11::ReadFailure::tooLarge)
                return fail(PasteboardError::tooLarge);
            // A target the owner will not convert is left out; one it does not answer makes
            // the whole snapshot unanswered: a partial one would restore less than was there.
            if (*failure == ClipboardConnectionX11::ReadFailure::timedOut)
                return fail(PasteboardError::unanswered, "a target not delivered in time");
            continue;
        }
        auto& got = std::get<ClipboardConnectionX11::Read>(read);
        total += static_cast<std::int64_t>(got.data.size());
        if (total > maxBytes)
            return fail(PasteboardError::tooLarge);
        // A reply with type None carries no data and is left out.
        if (got.type == None)
            continue;
        // All targets of the foreign owner form the entries of a single item.
        item.entries.push_back(
            {ClipboardConnectionX11::entryType(x.name(target), x.name(got.type), got.format),
             std::move(got.data)});
    }
    if (item.entries.empty())
        return std::vector<ClipItem>{};
    return std::vector<ClipItem>{std::move(item)};
}

Result<void, PasteboardError> PasteboardX11::write(const std::vector<ClipItem>& items) {
    const auto lost = [] { return fail(PasteboardError::notTaken, "the X connection is lost"); };
    ClipboardConnectionX11& x = *m_impl;
    ClipboardConnectionX11::Call call{x};
    x.pump();
    if (x.lost)
        return lost();
    auto offered = x.targetsFor(items);
    // The same server time stamps both giving up and taking ownership.
    const Time time = x.serverTime();
    if (offered.empty()) {
        // Emptying: nobody owns it afterwards.
        XSetSelectionOwner(x.display, x.clipboard, None, time);
        x.disown();
        x.syncedCount();
        return x.lost ? lost() : Result<void, PasteboardError>();
    }
    XSetSelectionOwner(x.display, x.clipboard, x.window, time);
    // XSetSelectionOwner reports nothing, so ownership is confirmed by asking who owns the
    // clipboard now.
    if (x.currentOwner() != x.window) {
        x.disown();
        return fail(PasteboardError::notTaken, "another client took the clipboard");
    }
    // Pieces of the old content still on their way are of a clipboard that is gone.
    x.outgoing.clear();
    x.offered = std::move(offered);
    x.owner = true;
    x.ownedSince = time;
    // ownCount records the change count of this ownership; waitServed compares against it.
    x.ownCount = x.syncedCount();
    return x.lost ? lost() : Result<void, PasteboardError>();
}

bool PasteboardX11::waitServed(std::int64_t changeCount, double timeout) {
    ClipboardConnectionX11& x = *m_impl;
    ClipboardConnectionX11::Call call{x};
    // Requests are answered as they come while this waits: the target's read among them.
    x.waitUntil(
        [&] { return x.servedCount == changeCount || !x.owner || x.ownCount != changeCount; },
        ClipboardConnectionX11::now() + timeout);
    return x.servedCount == changeCount;
}

bool PasteboardX11::handOff() {
    ClipboardConnectionX11& x = *m_impl;
    ClipboardConnectionX11::Call call{x};
    x.pump();
    if (x.lost || !x.owner || x.currentOwner() != x.window)
        return false;
    // Without a clipboard manager, the content would go away with this connection, and false says
    // so.
    if (XGetSelectionOwner(x.display, x.manager) == None)
        return false;
    // The manager copies every target we offer, then takes the clipboard over.
    std::vector<Atom> list;
    for (const auto& t : x.offered)
        list.push_back(t.target);
    // SAVE_TARGETS reads its parameter, the list of targets to save, as atoms from our property.
    XChangeProperty(x.display, x.window, x.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    const Time time = x.serverTime();
    // A notice left from an earlier conversion must not count as the answer to this one.
    x.notified.reset();
    XConvertSelection(x.display, x.manager, x.saveTargets, x.property, x.window, time);
    XFlush(x.display);
    const bool answered =
        x.waitUntil([&] { return x.notified && x.notified->target == x.saveTargets; },
                    ClipboardConnectionX11::now() + readBound);
    // A property of None is the manager's refusal to save the content.
    return answered && x.notified->property != None;
}

} // namespace talverin
