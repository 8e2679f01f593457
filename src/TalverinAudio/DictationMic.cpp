/*
 * Keeps a recording engine prepared on the device DevicePolicy picks, on a control queue that owns
 * every engine operation. A CaptureCore on the audio queue opens and closes captures, and is fed
 * by the engine's tap. begin() runs startCapture synchronously under one shared wait budget. When
 * the sound server stays silent, the capture stays open and continueLateStart retries in later
 * jobs until a deadline. Device, default-input and configuration notices are posted to the control
 * queue and coalesced through tokens. Changes seen during a capture only set m_stale or m_recheck,
 * and captureEnded acts on them afterwards.
 */
#include "TalverinAudio/DictationMic.h"

#include "Runtime/MainQueue.h"
#include "Runtime/Milliseconds.h"
#include "TalverinAudio/AudioDevices.h"
#include "TalverinCore/CoreLog.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace talverin {

namespace {

void log(const std::string& line) {
    CoreLog::write("mic: " + line);
}

std::string ms(double seconds) {
    return std::to_string(wholeMs(seconds));
}

std::string msSince(double t0) {
    return ms(Clock::uptime() - t0);
}

std::string transportName(const InputDevice& device) {
    return std::string(toString(device.transport));
}

} // namespace

std::uint32_t DictationMic::tapFrames(double sampleRate) {
    // Rounds to whole frames with a floor of one, so a tiny or zero rate never asks for an empty
    // block: at 48000 Hz, 48000 × 0.005 gives 240 frames.
    return static_cast<std::uint32_t>(std::max(std::lround(sampleRate * tapSeconds), 1L));
}

DictationMic::DictationMic(std::shared_ptr<AudioSystem> system, Authorized authorized)
    : m_system(std::move(system)), m_authorized(std::move(authorized)) {
    // The core is shared so that the tap closure in prepare can hold it without holding this
    // object.
    m_core = std::make_shared<CaptureCore>(m_audio);
    // The capture engine calls this on the audio queue, which must never wait for the control
    // queue: it only posts.
    m_core->setOnComplete([this] { post([this] { captureEnded(); }); });
}

DictationMic::~DictationMic() {
    // Cleared first, so the capture engine posts no further captureEnded while the object is being
    // destroyed.
    m_core->setOnComplete(nullptr);
    // Runs after every job already queued, so teardown never overlaps engine work; once m_closed
    // is set, guarded jobs and pending rebuilds do nothing.
    m_control.sync([this] {
        boundWaits();
        m_closed = true;
        for (auto id : m_listeners)
            m_system->removeListener(id);
        m_listeners.clear();
        m_levelCheck.drop();
        tearDown();
    });
}

std::function<void()> DictationMic::guarded(std::function<void()> job) {
    return [this, job = std::move(job)] {
        // Each job starts its own wait budget, so one slow job never eats the budget of the next.
        boundWaits();
        if (!m_closed)
            job();
    };
}

void DictationMic::post(std::function<void()> job) {
    m_control.async(guarded(std::move(job)));
}

void DictationMic::after(double delay, std::function<void()> job) {
    m_control.after(delay, guarded(std::move(job)));
}

std::optional<std::string> DictationMic::deviceID() const {
    std::lock_guard lock(m_lock);
    return m_storedDeviceID;
}

void DictationMic::setDeviceID(std::optional<std::string> id) {
    std::lock_guard lock(m_lock);
    m_storedDeviceID = std::move(id);
}

void DictationMic::setOnBuffer(BufferCallback onBuffer) {
    m_core->setOnBuffer(std::move(onBuffer));
}

std::optional<std::string> DictationMic::deviceName() const {
    auto device = activeDevice();
    return device ? std::optional<std::string>(device->name) : std::nullopt;
}

void DictationMic::setOnDevicesChange(std::function<void()> onChange) {
    std::lock_guard lock(m_lock);
    m_storedOnDevicesChange = std::move(onChange);
}

std::function<void()> DictationMic::onDevicesChange() const {
    std::lock_guard lock(m_lock);
    return m_storedOnDevicesChange;
}

std::optional<InputDevice> DictationMic::activeDevice() const {
    std::lock_guard lock(m_lock);
    return m_storedActiveDevice;
}

std::string DictationMic::describe(const AudioEngineError& error) {
    return error.domain + " " + std::to_string(error.code);
}

Result<void, MicError> DictationMic::prewarm() {
    return m_control.syncValue([this]() -> Result<void, MicError> {
        boundWaits();
        // reuse keeps an engine already prepared on the chosen device. The level check is then
        // told whether an engine is there to follow.
        auto result = prepare("prewarm", Preparation::reuse);
        if (result)
            m_levelCheck.followEngine();
        else
            m_levelCheck.engineLost(result.error());
        return result;
    });
}

Result<void, MicError> DictationMic::begin() {
    const double t0 = Clock::uptime();
    // A dictation ends the delivery of a running level check.
    m_levelCheck.interrupt();
    // The interrupt above happens even when the microphone is not authorized, and before any
    // control-queue work.
    if (!m_authorized())
        return fail(MicError::notAuthorized());
    auto result = m_control.syncValue([this, t0] {
        // The caller is usually the main thread: every wait on the sound server that this
        // begin makes shares one budget, and a server that does not answer within it leaves
        // the rest of the start to later jobs instead of freezing the caller.
        m_system->limitWaits(t0 + waitBudget);
        return startCapture(t0);
    });
    if (!result)
        return result;
    // A late start also reaches this line, since startCapture reports success for it.
    log("begin " + msSince(t0) + " ms");
    return {};
}

Future<CapturedClip> DictationMic::end(int postRollMs) {
    const double release = Clock::uptime();
    Promise<CapturedClip> promise;
    // A negative post-roll counts as zero; 250 ms becomes 0.25 s. The release time is taken at the
    // call, not when the core finishes.
    m_core->finish(release, std::max(postRollMs, 0) / 1000.0,
                   [promise](const CapturedClip& clip) { promise.resolve(clip); });
    return promise.future();
}

std::optional<DevicePolicy::Choice> DictationMic::chooseDevice() {
    auto requested = deviceID();
    auto devices = AudioDevices::inputs(*m_system);
    auto systemDefault = AudioDevices::defaultInputID(*m_system);
    // May return no choice when no input device exists or the server did not answer in time.
    return DevicePolicy::choose(requested, devices, systemDefault);
}

Result<void, MicError> DictationMic::prepare(const std::string& reason, Preparation preparation) {
    if (!m_authorized()) {
        // Losing authorization also drops any prepared engine, so nothing keeps the input open.
        tearDown();
        return fail(MicError::notAuthorized());
    }
    // Once set, device changes trigger rebuilds (see devicesChanged). The listeners are registered
    // only on the first preparation.
    m_wanted = true;
    startListening();

    auto choice = chooseDevice();
    // During a start, an empty device list after the budget ran out means the server is silent,
    // not that devices are gone, so the engine is not torn down.
    if (!choice && outOfTime())
        return noAnswer();
    if (!choice) {
        tearDown();
        log(reason + ": no input device");
        return fail(MicError::noInput());
    }
    const InputDevice& device = choice->device;
    if (preparation == Preparation::reuse && isPreparedOn(device))
        return {};
    // During a start, the capture open in the core is waiting for this engine, so the rebuild goes
    // ahead even though the core reports capturing.
    if (!m_starting && m_core->isCapturing()) {
        // The running capture keeps the old engine; its end rebuilds.
        m_stale = true;
        return {};
    }

    tearDown();
    const double t0 = Clock::uptime();
    const std::string transport = transportName(device);
    std::unique_ptr<AudioEngine> engine = m_system->makeEngine();
    // tearDown already ran, so a failure here leaves no engine at all.
    if (!engine)
        return fail(MicError::noInput());
    if (auto selected = engine->selectDevice(device); !selected) {
        if (outOfTime())
            return noAnswer();
        const auto status = static_cast<std::int32_t>(selected.error().code);
        log(reason + ": selecting the " + transport + " device failed (" + std::to_string(status) +
            ")");
        return fail(MicError::device(status));
    }
    auto format = engine->inputFormat();
    // The negated comparison also rejects a NaN sample rate.
    if (!format || !(format->sampleRate > 0) || format->channels <= 0) {
        log(reason + ": the " + transport + " device has no input format");
        return fail(MicError::noInput());
    }
    // The tap holds the meter and the capture engine, never the service.
    engine->installTap(tapFrames(format->sampleRate), *format,
                       [meter = m_levelCheck.meter(), core = m_core](AudioBlock block,
                                                                     std::optional<double> time) {
                           // The meter reads the block before it is moved into the core; swapping
                           // the two would hand the meter a moved-from block.
                           meter->tap(block);
                           core->tap(std::move(block), time);
                       });
    engine->prepare();
    // Each engine gets a new serial, so configurationChanged can ignore notices that arrive late
    // from an engine already replaced.
    const std::uint64_t serial = ++m_engineSerial;
    engine->setOnConfigurationChange(
        [this, serial] { post([this, serial] { configurationChanged(serial); }); });

    m_engine = std::move(engine);
    // The shape recorded here is what configurationChanged compares against to tell a real change
    // from a spurious one.
    m_prepared = Prepared{device, AudioDevices::inputShape(*m_system, device.id)};
    // A fresh engine clears both flags, so no rebuild queued for the old engine acts on it.
    m_stale = false;
    m_recheck = false;
    {
        std::lock_guard lock(m_lock);
        m_storedActiveDevice = device;
    }
    log(reason + ": prepared " + transport + " input (" + std::string(toString(choice->reason)) +
        (choice->requestedMissing ? ", picked device missing" : "") + "), " +
        std::to_string(static_cast<long long>(format->sampleRate)) + " Hz, " +
        std::to_string(format->channels) + " ch, in " + msSince(t0) + " ms");
    return {};
}

void DictationMic::boundWaits() {
    m_system->limitWaits(Clock::uptime() + waitBudget);
}

bool DictationMic::outOfTime() {
    // Outside a start, an expired budget is not treated as server silence; callers take their
    // ordinary error path instead.
    return m_starting && m_system->waitRanOut();
}

Result<void, MicError> DictationMic::noAnswer() {
    return fail(MicError::engine(noAnswerText));
}

bool DictationMic::isNoAnswer(const MicError& error) {
    // Only an engine error carrying exactly noAnswerText counts; any other engine error is a real
    // failure.
    return error == MicError::engine(noAnswerText);
}

bool DictationMic::isPreparedOn(const InputDevice& device) const {
    // A stale engine never counts as prepared, so reuse rebuilds it.
    return !m_stale && m_engine && m_prepared && m_prepared->device.isSame(device);
}

void DictationMic::tearDown() {
    if (m_engine) {
        // The configuration callback is detached before stopping, so any notice raised by the stop
        // is not delivered for this engine.
        m_engine->setOnConfigurationChange(nullptr);
        m_engine->removeTap();
        m_engine->stop();
    }
    m_engine.reset();
    m_prepared.reset();
    std::lock_guard lock(m_lock);
    // Clearing the stored device is the only step that needs the lock; engine state belongs to the
    // control queue.
    m_storedActiveDevice.reset();
}

Result<void, MicError> DictationMic::startCapture(double t0) {
    // A running level check stops delivering before the capture takes the engine.
    m_levelCheck.drop();
    // A start still pending belonged to a capture that has ended, or that this one replaces.
    m_late.reset();
    // The capture opens first, so that it keeps the engine's first blocks.
    m_core->start(t0);
    m_starting = true;
    auto started = startEngine();
    // m_starting brackets only the engine start, so outOfTime and prepare treat only these waits
    // as part of a begin.
    m_starting = false;
    if (started)
        return {};
    if (!isNoAnswer(started.error())) {
        // A real failure closes the capture that was just opened, and begin reports the error.
        m_core->cancel();
        return started;
    }
    // A busy server is not a broken microphone: what is said once it answers is kept. The
    // capture stays open and the engine is started in the background.
    m_core->markLateStart();
    // A new token invalidates retries still scheduled for an earlier late start.
    const std::uint64_t token = ++m_lateToken;
    m_late = LateStart{token, t0, t0 + latePatience};
    log("begin: no answer from the sound server within " + ms(waitBudget) +
        " ms, still starting for up to " + ms(latePatience) + " ms");
    after(lateRetryDelay, [this, token] { continueLateStart(token); });
    return {};
}

Result<void, MicError> DictationMic::startEngine() {
    // No engine, a stale one, or none prepared: prepare rebuilds it, and an empty result still
    // fails as no input.
    if (!m_engine || m_stale || !m_prepared) {
        if (auto prepared = prepare("begin", Preparation::rebuild); !prepared)
            return prepared;
        if (!m_engine)
            return fail(MicError::noInput());
    }
    auto started = m_engine->start();
    if (started)
        return {};
    // The engine may be fine once the server answers: the next try starts it again.
    if (outOfTime())
        return noAnswer();
    log("start failed (" + describe(started.error()) + "), rebuilding");
    if (auto prepared = prepare("retry", Preparation::rebuild); !prepared)
        return prepared;
    if (!m_engine)
        return fail(MicError::noInput());
    auto again = m_engine->start();
    if (again)
        return {};
    if (outOfTime())
        return noAnswer();
    // After two failed starts the engine is marked stale, so the next begin rebuilds it rather
    // than reusing it.
    m_stale = true;
    log("start failed again (" + describe(again.error()) + ")");
    return fail(MicError::engine(describe(again.error())));
}

void DictationMic::continueLateStart(std::uint64_t token) {
    // A retry whose late start was ended or replaced finds another token, or none, and stops.
    if (!m_late || m_late->token != token)
        return;
    const LateStart late = *m_late;
    // The budget never passes the deadline: at 9.8 s after t0 it ends at 10 s, not at 10.3 s.
    m_system->limitWaits(std::min(Clock::uptime() + waitBudget, late.deadline));
    m_starting = true;
    auto started = startEngine();
    m_starting = false;
    if (started) {
        m_late.reset();
        log("started " + msSince(late.t0) + " ms after begin, once the sound server answered");
        return;
    }
    if (!isNoAnswer(started.error())) {
        // A real error ends the attempt; the capture keeps what it already holds.
        endLateStart(started.error().description());
    } else if (Clock::uptime() + lateRetryDelay < late.deadline) {
        // A try is never made at or past the deadline: a bound already passed would count as
        // the server's silence.
        after(lateRetryDelay, [this, token] { continueLateStart(token); });
    } else {
        endLateStart("no answer from the sound server within " + ms(latePatience) +
                     " ms of the begin");
    }
}

// The capture keeps what it has. The engine goes: a start the server has not answered yet may
// still take effect there, and nothing may record once nobody listens.
void DictationMic::endLateStart(const std::string& why) {
    m_late.reset();
    tearDown();
    log("the late start ends: " + why);
}

void DictationMic::captureEnded() {
    // onComplete only posts, so by now a new capture may have opened; in that case this job leaves
    // the engine alone.
    if (m_core->isCapturing())
        return;
    if (m_late)
        endLateStart("the capture ended first");
    // A level check asked for during the capture keeps the engine running.
    if (m_levelCheck.takeOverAfterCapture())
        return;
    if (m_engine)
        m_engine->pause();
    // Audio captured before the pause must never reach a later clip.
    m_core->markPaused(Clock::uptime());
    // Changes noted during the capture are handled now, with no coalescing delay.
    if (m_stale || m_recheck)
        scheduleRebuild("after capture", 0);
}

void DictationMic::startListening() {
    if (m_listening)
        return;
    m_listening = true;
    // Two properties, so at most two listeners. A failed registration is only logged and is not
    // retried, since m_listening stays set.
    for (auto property : {AudioSystem::Property::defaultInput, AudioSystem::Property::deviceList}) {
        auto id = m_system->addListener(property, [this] { post([this] { devicesChanged(); }); });
        if (id)
            m_listeners.push_back(id.value());
        else
            log("listener " + CA::fourCC(codeOf(property)) + " failed (" +
                std::to_string(id.error().status) + ")");
    }
}

void DictationMic::devicesChanged() {
    if (auto callback = onDevicesChange())
        MainQueue::post(std::move(callback));
    if (m_wanted)
        scheduleRebuild("devices", devicesDelay);
}

void DictationMic::scheduleRebuild(std::string reason, double delay) {
    // Each call bumps the token, so only the latest job runs its rebuild: three notices within 250
    // ms lead to one rebuild.
    const std::uint64_t token = ++m_rebuildToken;
    // Not passed through guarded, so the job sets its own budget and checks m_closed and the token
    // itself.
    m_control.after(delay, [this, token, reason = std::move(reason)] {
        boundWaits();
        if (!m_closed && token == m_rebuildToken)
            rebuildIfNeeded(reason);
    });
}

void DictationMic::rebuildIfNeeded(const std::string& reason) {
    if (!m_wanted || !m_authorized())
        return;
    if (m_core->isCapturing()) {
        // captureEnded schedules the rebuild once the capture is over.
        m_recheck = true;
        return;
    }
    auto choice = chooseDevice();
    if (!choice) {
        if (m_engine)
            log(reason + ": no input device left");
        tearDown();
        m_levelCheck.engineLost(MicError::noInput());
        // Nothing is left to prepare on: a preparation now would only fail again and log it.
        return;
    }
    if (isPreparedOn(choice->device)) {
        // The current engine already fits, so a pending recheck is satisfied.
        m_recheck = false;
        return;
    }
    auto prepared = prepare(reason, Preparation::rebuild);
    if (prepared) {
        m_levelCheck.followEngine();
    } else {
        log(reason + ": prepare failed (" + prepared.error().description() + ")");
        m_levelCheck.engineLost(prepared.error());
    }
}

void DictationMic::configurationChanged(std::uint64_t engineSerial) {
    // Notices from a replaced engine, or arriving after teardown, are dropped.
    if (!m_engine || engineSerial != m_engineSerial || !m_prepared)
        return;
    if (m_core->isCapturing()) {
        log("engine configuration changed during a capture");
        m_stale = true;
        return;
    }
    const InputDevice& device = m_prepared->device;
    const bool present = AudioDevices::isConnected(*m_system, device);
    InputShape shape = AudioDevices::inputShape(*m_system, device.id);
    // Same device and same shape: re-preparing in place is enough, and no rebuild follows.
    if (present && shape == m_prepared->shape) {
        m_engine->prepare();
        m_levelCheck.followEngine();
        return;
    }

    const double now = Clock::uptime();
    // A sliding ten-second window. The first three changes in it schedule rebuilds; the fourth
    // makes the size 4, so it only marks the engine stale for the next begin.
    std::erase_if(m_configRebuilds, [now](double t) { return now - t >= configurationWindow; });
    m_configRebuilds.push_back(now);
    m_stale = true;
    if (m_configRebuilds.size() < configurationLimit) {
        log("engine configuration changed (" + std::to_string(static_cast<long long>(shape.rate)) +
            " Hz, " + std::to_string(shape.channels) + " ch)");
        scheduleRebuild("configuration", configurationDelay);
    } else {
        log("engine configuration keeps changing: rebuilt at the next begin");
        m_levelCheck.engineLost(MicError::engine("configuration"));
    }
}

// The level check.

void DictationMic::beginLevelCheck(ReadingCallback onReading) {
    m_levelCheck.begin(std::move(onReading));
}

void DictationMic::endLevelCheck() {
    m_levelCheck.end();
}

Result<void, MicError> DictationMic::runEngine() {
    // Reuses an engine already prepared on the chosen device, so a running check does not rebuild
    // it.
    if (auto prepared = prepare("level check", Preparation::reuse); !prepared)
        return prepared;
    if (!m_engine)
        return fail(MicError::noInput());
    // The engine is started only when stopped; a running engine is left as it is.
    if (!m_engine->isRunning()) {
        if (auto started = m_engine->start(); !started)
            return fail(MicError::engine(describe(started.error())));
    }
    return {};
}

bool DictationMic::hasEngine() const {
    return m_engine != nullptr;
}

bool DictationMic::engineRuns() const {
    return m_engine && m_engine->isRunning();
}

void DictationMic::pauseIdleEngine() {
    // Never pauses during a capture; the pause mark keeps earlier audio out of later clips, as in
    // captureEnded.
    if (!engineRuns() || m_core->isCapturing())
        return;
    m_engine->pause();
    m_core->markPaused(Clock::uptime());
}

bool DictationMic::isCapturing() const {
    return m_core->isCapturing();
}

std::optional<InputDevice> DictationMic::checkedDevice() {
    // Prefers the prepared device; otherwise it reports the policy's choice without preparing
    // anything.
    if (m_prepared)
        return m_prepared->device;
    auto choice = chooseDevice();
    return choice ? std::optional<InputDevice>(choice->device) : std::nullopt;
}

} // namespace talverin
