#pragma once

typedef struct _GDBusProxy GDBusProxy;
typedef struct _GCancellable GCancellable;

namespace talverin {

// Whether a screen reader runs, as the accessibility bus's status says, followed as it changes:
// the pill speaks its announcements only to one. Off without a session bus. Main thread only.
class PillScreenReaderStatus {
public:
    PillScreenReaderStatus();
    ~PillScreenReaderStatus();
    PillScreenReaderStatus(const PillScreenReaderStatus&) = delete;
    PillScreenReaderStatus& operator=(const PillScreenReaderStatus&) = delete;

    bool running() const { return m_running; }

private:
    // Reads the status from the bus's cached value.
    void read();

    GDBusProxy* m_status = nullptr;
    GCancellable* m_cancel = nullptr;
    bool m_running = false;
};

} // namespace talverin
