#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace talverin {

// The whole clip of one dictation, 16 kHz mono, with the speech-presence decision. A clip can
// hold minutes of audio and travels from the microphone to the controller and the encoder; its
// samples are shared and never change.
class CapturedClip {
public:
    CapturedClip(std::vector<float> pcm16kMono, bool speechDetected, std::int64_t durationMs,
                 std::optional<std::int64_t> lateStartMs = std::nullopt)
        : m_samples(std::make_shared<const std::vector<float>>(std::move(pcm16kMono))),
          m_speechDetected(speechDetected), m_durationMs(durationMs), m_lateStartMs(lateStartMs) {}

    // No samples, no speech, no duration: what the microphone answers when nothing was
    // captured.
    static CapturedClip empty() { return CapturedClip({}, false, 0); }

    const std::vector<float>& pcm16kMono() const { return *m_samples; }
    bool speechDetected() const { return m_speechDetected; }
    std::int64_t durationMs() const { return m_durationMs; }
    // How long after the press the microphone began to record, when the sound server answered
    // only after the press had been answered: what was said before then is not in the clip.
    // None when it recorded from the press.
    std::optional<std::int64_t> lateStartMs() const { return m_lateStartMs; }

    bool operator==(const CapturedClip& other) const {
        return m_speechDetected == other.m_speechDetected && m_durationMs == other.m_durationMs &&
               m_lateStartMs == other.m_lateStartMs && *m_samples == *other.m_samples;
    }

private:
    std::shared_ptr<const std::vector<float>> m_samples;
    bool m_speechDetected;
    std::int64_t m_durationMs;
    std::optional<std::int64_t> m_lateStartMs;
};

} // namespace talverin
