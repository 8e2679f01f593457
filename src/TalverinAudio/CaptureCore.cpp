/*
 * Collects the audio of one dictation at a time on a serial queue. Blocks from tap() go through
 * feed() to consume() on the queue. consume() drops audio before the capture's floor, converts it,
 * trims it at the cutoff, adds it to the clip and the speech gate through take(), and passes it on
 * through deliver(). finish() sets the release and cutoff, then either ends the capture at once or
 * schedules a deadline. complete() moves the capture out, raises the floor for later captures and
 * hands the clip to its completion. m_capture, m_generation and m_floorTime are touched only on
 * the queue, while the two callbacks sit behind m_lock.
 */
#include "TalverinAudio/CaptureCore.h"

#include "Runtime/MainQueue.h"
#include "Runtime/Milliseconds.h"
#include "TalverinAudio/MicLevel.h"
#include "TalverinAudio/PCM.h"
#include "TalverinAudio/Silence.h"
#include "TalverinCore/CoreLog.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace talverin {

namespace {

// Samples to cut from the end of audio that runs `seconds` past the cutoff, clamped to what
// there is.
std::size_t samplesPast(double seconds, std::size_t available) {
    // At 16 kHz, 0.05 s past the cutoff gives 800 samples. A negative overshoot gives 0, and an
    // overshoot longer than the buffer gives the whole buffer, so the caller's resize never
    // underflows.
    long long k = std::llround(seconds * PCM::sampleRate);
    return static_cast<std::size_t>(std::clamp<long long>(k, 0, static_cast<long long>(available)));
}

std::string ms(double seconds) {
    return std::to_string(wholeMs(seconds));
}

} // namespace

CaptureCore::CaptureCore(SerialQueue& queue) : m_queue(queue) {}

void CaptureCore::setOnBuffer(BufferCallback onBuffer) {
    std::lock_guard lock(m_lock);
    m_storedOnBuffer = std::move(onBuffer);
}

// Returns a copy under the lock, so the callback runs without m_lock held and a concurrent setter
// cannot change it mid-call.
CaptureCore::BufferCallback CaptureCore::onBuffer() const {
    std::lock_guard lock(m_lock);
    return m_storedOnBuffer;
}

void CaptureCore::setOnComplete(std::function<void()> onComplete) {
    std::lock_guard lock(m_lock);
    m_storedOnComplete = std::move(onComplete);
}

std::function<void()> CaptureCore::onComplete() const {
    std::lock_guard lock(m_lock);
    return m_storedOnComplete;
}

bool CaptureCore::isCapturing() {
    return m_queue.syncValue([this] { return m_capture != nullptr; });
}

void CaptureCore::start(double beginTime) {
    m_queue.sync([this, beginTime] {
        if (m_capture) {
            // A capture already finishing still gets its clip, with the converter's tail dropped.
            // One that was never finished is discarded without a clip.
            if (m_capture->completion) {
                complete(Tail::drop, End::restarted);
            } else {
                CoreLog::write("mic: begin while capturing: the unfinished capture is dropped");
                m_capture.reset();
            }
        }
        auto capture = std::make_unique<Capture>();
        // A new generation makes any deadline scheduled for the previous capture find a different
        // generation and do nothing.
        capture->generation = ++m_generation;
        capture->beginTime = beginTime;
        capture->floorTime = m_floorTime;
        capture->samples.reserve(reservedSamples);
        m_capture = std::move(capture);
    });
}

void CaptureCore::cancel() {
    Completion completion;
    m_queue.sync([this, &completion] {
        if (!m_capture)
            return;
        // The completion is moved out on the queue but called after sync returns, so here it runs
        // on the caller's thread.
        completion = std::move(m_capture->completion);
        m_capture.reset();
    });
    if (completion)
        completion(CapturedClip::empty());
}

void CaptureCore::markPaused(double time) {
    // The floor only rises. Each capture copies it in start(), so this affects captures started
    // later, not the open one.
    m_queue.sync([this, time] { m_floorTime = std::max(m_floorTime, time); });
}

void CaptureCore::markLateStart() {
    m_queue.sync([this] {
        if (m_capture)
            m_capture->lateStart = true;
    });
}

void CaptureCore::tap(AudioBlock block, std::optional<double> time) {
    if (block.frames() == 0 || !block.isPCM())
        return;
    // With no timestamp, a block of 0.064 s tapped at uptime 10.0 is dated 9.936.
    double start = time ? *time : Clock::uptime() - block.duration();
    feed(std::move(block), start);
}

void CaptureCore::feed(AudioBlock block, double time) {
    // Held weakly: a block posted after the core is destroyed is dropped.
    m_queue.async([weak = weak_from_this(), block = std::move(block), time] {
        if (auto self = weak.lock())
            self->consume(block, time);
    });
}

void CaptureCore::consume(const AudioBlock& block, double t) {
    if (!m_capture)
        return;
    Capture& capture = *m_capture;
    const double end = t + block.duration();
    // Only blocks lying wholly at or before the floor are skipped; a block that overlaps the floor
    // is kept whole.
    if (end <= capture.floorTime)
        return;
    // Nothing of a block that starts at or after the cutoff belongs to the clip, so the capture
    // ends with the converter's tail flushed.
    if (capture.cutoff && t >= *capture.cutoff) {
        complete(Tail::flush, End::postRoll);
        return;
    }
    std::vector<float> samples = capture.converter.convert(block);
    // A block at t = 1.000 lasting 0.064 s, with the cutoff at 1.040, reaches 1.064. The converter
    // is drained first, then 0.024 s (384 samples) is cut from the end.
    bool reachesCutoff = capture.cutoff && end >= *capture.cutoff;
    if (reachesCutoff) {
        std::vector<float> tail = capture.converter.finish();
        samples.insert(samples.end(), tail.begin(), tail.end());
        samples.resize(samples.size() - samplesPast(end - *capture.cutoff, samples.size()));
    }
    if (++capture.blocks == 1) {
        capture.firstArrival = Clock::uptime();
        CoreLog::write("mic: first block " + ms(Clock::uptime() - capture.beginTime) +
                       " ms after begin (captured at +" + ms(t - capture.beginTime) + " ms, " +
                       std::to_string(block.frames()) + " frames at " +
                       std::to_string(static_cast<long long>(block.format().sampleRate)) + " Hz)");
    }
    take(samples, t, capture);
    // finish() compares its cutoff against this to tell whether the audio already runs past it.
    capture.lastEnd = end;
    deliver(std::move(samples), t);
    if (reachesCutoff)
        complete(Tail::drop, End::postRoll);
}

void CaptureCore::take(const std::vector<float>& samples, double t, Capture& capture) {
    if (samples.empty())
        return;
    capture.samples.insert(capture.samples.end(), samples.begin(), samples.end());
    // Audio captured after the release is in the clip but is not evidence of speech.
    std::size_t gated = samples.size();
    if (capture.releaseTime) {
        // With the release at 2.000 and t = 1.990, k is 160, so only the first 160 samples reach
        // the gate. A block starting after the release feeds the gate nothing.
        long long k = std::llround((*capture.releaseTime - t) * PCM::sampleRate);
        gated = k <= 0 ? 0 : std::min(gated, static_cast<std::size_t>(k));
    }
    capture.gate.append(std::span<const float>(samples.data(), gated));
}

void CaptureCore::deliver(std::vector<float> samples, double time) {
    if (samples.empty())
        return;
    if (auto callback = onBuffer()) {
        float level = MicLevel::level(samples);
        callback(MicBuffer(std::move(samples), level, time));
    }
}

void CaptureCore::finish(double releaseTime, double postRoll, Completion completion) {
    m_queue.async([weak = weak_from_this(), releaseTime, postRoll,
                   completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        // A second finish() for the same capture gets an empty clip at once; the first keeps its
        // completion.
        if (!self || !self->m_capture || self->m_capture->completion) {
            completion(CapturedClip::empty());
            return;
        }
        Capture& capture = *self->m_capture;
        capture.completion = std::move(completion);
        capture.releaseTime = releaseTime;
        capture.cutoff = releaseTime + std::max(postRoll, 0.0);
        // With no post-roll, nothing more is awaited: the capture ends now, logged as cancelled.
        if (postRoll <= 0) {
            self->complete(Tail::drop, End::cancelled);
            return;
        }
        if (capture.lastEnd && *capture.cutoff <= *capture.lastEnd) {
            // The audio already reaches past the cutoff: trim it there and end now.
            std::vector<float> tail = capture.converter.finish();
            capture.samples.insert(capture.samples.end(), tail.begin(), tail.end());
            capture.samples.resize(
                capture.samples.size() -
                samplesPast(*capture.lastEnd - *capture.cutoff, capture.samples.size()));
            self->complete(Tail::drop, End::postRoll);
            return;
        }
        // With the cutoff at 5.3 and the uptime at 5.0, the deadline fires after 0.4 s. The
        // generation check keeps it from ending a newer capture.
        double wait = std::max(*capture.cutoff + deadlineGrace - Clock::uptime(), 0.0);
        self->m_queue.after(wait, [weak, generation = capture.generation] {
            auto core = weak.lock();
            if (core && core->m_capture && core->m_capture->generation == generation &&
                core->m_capture->completion)
                core->complete(Tail::flush, End::deadline);
        });
    });
}

void CaptureCore::complete(Tail tail, End end) {
    // Only a capture that finish() has given a completion can complete; otherwise the call does
    // nothing.
    if (!m_capture || !m_capture->completion)
        return;
    if (tail == Tail::flush) {
        std::vector<float> tail = m_capture->converter.finish();
        if (!tail.empty()) {
            // The flushed tail is dated at the end of the last block, or at the begin if no block
            // came.
            double at = m_capture->lastEnd.value_or(m_capture->beginTime);
            take(tail, at, *m_capture);
            deliver(std::move(tail), at);
        }
    }
    std::unique_ptr<Capture> capture = std::move(m_capture);
    const double now = Clock::uptime();
    // Audio of this capture still queued, ending at or before now, is kept out of any capture
    // started afterwards.
    m_floorTime = std::max(m_floorTime, now);

    std::size_t speechFrames = capture->gate.speechFrameCount();
    bool speech = speechFrames >= Silence::minSpeechFrames;
    auto durationMs =
        std::llround(static_cast<double>(capture->samples.size()) * 1000.0 / PCM::sampleRate);
    std::int64_t lag = capture->releaseTime ? wholeMs(now - *capture->releaseTime) : 0;
    CoreLog::write("mic: clip " + std::to_string(durationMs) + " ms, speech " +
                   (speech ? "yes" : "no") + " (" + std::to_string(speechFrames) + " of " +
                   std::to_string(capture->gate.frames().size()) + " frames), " +
                   std::to_string(capture->blocks) + " blocks, ended by " +
                   std::string(toString(end)) + " " + std::to_string(lag) + " ms after release");
    // A late start missed what came before its first block; without one, all of the hold. The
    // block's arrival counts, not the time the engine dates it with: a server that has just
    // stalled may date it from timing that is seconds old.
    std::optional<std::int64_t> lateStartMs;
    if (capture->lateStart)
        lateStartMs = wholeMs(capture->firstArrival.value_or(capture->releaseTime.value_or(now)) -
                              capture->beginTime);
    // onComplete runs before the clip's completion, both on the audio queue.
    if (auto callback = onComplete())
        callback();
    capture->completion(CapturedClip(std::move(capture->samples), speech, durationMs, lateStartMs));
}

} // namespace talverin
