/*
 * Validates, applies and compares settings patches. apply() copies each present scalar field as
 * given, while the language, word and replacement lists pass through validators that keep what
 * fits and flag what they drop. refusedFields() runs the same validators to name the lists that
 * lost entries and an out-of-range onboarding step, so it reports what apply() discards. Text
 * fields compare by canonical Unicode equality rather than by bytes.
 */
#include "TalverinCore/Settings.h"

#include "Runtime/Unicode.h"

#include <algorithm>
#include <unordered_set>

namespace talverin {

namespace {

// std::equal over both ranges answers false on different lengths before comparing any element.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const std::string& x, const std::string& y) { return Unicode::canonicallyEqual(x, y); });
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && b)
        return Unicode::canonicallyEqual(*a, *b);
    // Two absent values are equal; an absent value and a present one are not.
    return a.has_value() == b.has_value();
}

// Equality of two optional patch fields through the given comparison of present values.
template <typename T, typename Same>
bool sameField(const std::optional<T>& a, const std::optional<T>& b, Same same) {
    if (a && b)
        return same(*a, *b);
    return a.has_value() == b.has_value();
}

// What a list keeps of its entries, and whether it dropped any that held something.
template <typename T> struct Kept {
    std::vector<T> values;
    // Set when an entry was rejected as invalid or cut by the cap; a duplicate never sets it.
    bool refused = false;
};

Kept<std::string> validLanguages(const std::vector<std::string>& entries) {
    Kept<std::string> languages;
    for (const auto& entry : entries) {
        // Line breaks are not trimmed here, so "ru\n" stays invalid.
        std::string tag = Unicode::lower(Unicode::trimBlanks(entry));
        // An entry like " EN " becomes "en" and is kept; "en-us" or a blank entry fails and marks
        // the list refused.
        if (!Settings::isLanguageTag(tag)) {
            languages.refused = true;
            continue;
        }
        // Tags are plain ASCII by now, so byte equality is canonical equality.
        auto& kept = languages.values;
        if (std::find(kept.begin(), kept.end(), tag) != kept.end())
            continue;
        // The cap is checked only for a new, valid tag, so a duplicate after the list is full is
        // not refused; with maxLanguages tags kept, the next new valid tag marks refused and stops
        // the scan.
        if (kept.size() == Settings::maxLanguages) {
            languages.refused = true;
            break;
        }
        kept.push_back(std::move(tag));
    }
    return languages;
}

Kept<std::string> validWords(const std::vector<std::string>& entries) {
    Kept<std::string> words;
    // Lowered and composed forms of the words kept so far: equal ignoring case, canonically.
    std::unordered_set<std::string> seen;
    for (const auto& entry : entries) {
        std::string word = Unicode::trimWhitespaceAndNewlines(entry);
        if (word.empty())
            continue;
        // Graphemes are counted on the trimmed word, so surrounding blanks never push a word over
        // maxWordLength.
        if (Unicode::graphemeCount(word) > Settings::maxWordLength) {
            words.refused = true;
            continue;
        }
        // Duplicates match on the lowered NFC form, so "Café" spelled with a combining accent and
        // "café" count as one word; the first spelling seen is the one kept.
        if (seen.contains(Unicode::nfc(Unicode::lower(word))))
            continue;
        if (words.values.size() == Settings::maxWords) {
            // Full, and one more is lost: the rest cannot change the answer.
            words.refused = true;
            break;
        }
        seen.insert(Unicode::nfc(Unicode::lower(word)));
        words.values.push_back(std::move(word));
    }
    return words;
}

Kept<Replacement> validReplacements(const std::vector<Replacement>& rules) {
    Kept<Replacement> kept;
    for (const auto& rule : rules) {
        // Checked before the rule is validated, so once the list is full any further rule, even an
        // invalid one, marks refused.
        if (kept.values.size() == Settings::maxReplacements) {
            kept.refused = true;
            break;
        }
        // Lengths are counted on the rule as it came; the rule is stored untrimmed.
        if (Unicode::trimWhitespaceAndNewlines(rule.from).empty() ||
            Unicode::graphemeCount(rule.from) > Settings::maxReplacementLength ||
            Unicode::graphemeCount(rule.to) > Settings::maxReplacementLength) {
            kept.refused = true;
            continue;
        }
        kept.values.push_back(rule);
    }
    return kept;
}

bool validStep(int step) {
    return step >= 0 && step <= Settings::lastOnboardingStep;
}

} // namespace

// Only two or three lowercase ASCII letters pass; validLanguages trims and lowers each entry
// before calling this.
bool Settings::isLanguageTag(std::string_view text) {
    if (text.size() < 2 || text.size() > 3)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

void Settings::apply(const Patch& patch) {
    if (patch.holdKey)
        holdKey = *patch.holdKey;
    if (patch.textMode)
        textMode = *patch.textMode;
    if (patch.theme)
        theme = *patch.theme;
    if (patch.pillSpot)
        pillSpot = *patch.pillSpot;
    if (patch.sounds)
        sounds = *patch.sounds;
    if (patch.duckMusic)
        duckMusic = *patch.duckMusic;
    if (patch.sendContext)
        sendContext = *patch.sendContext;
    if (patch.onboarded)
        onboarded = *patch.onboarded;
    if (patch.cloudConsent)
        cloudConsent = *patch.cloudConsent;
    if (patch.pillIdle)
        pillIdle = *patch.pillIdle;

    // An empty or wholly invalid list never empties the languages: dictation needs one.
    if (patch.languages) {
        auto valid = validLanguages(*patch.languages);
        if (!valid.values.empty())
            languages = std::move(valid.values);
    }
    // Words and rules, unlike languages, may be cleared by an empty list.
    if (patch.words)
        words = validWords(*patch.words).values;
    // The valid rules are kept even when some were dropped; the dropped ones show only through
    // refusedFields().
    if (patch.replacements)
        replacements = validReplacements(*patch.replacements).values;
    if (patch.microphoneID) {
        const auto& chosen = *patch.microphoneID;
        // A present but empty identifier is treated like an explicit null and resets to the
        // automatic choice, so an empty string is never stored.
        if (chosen && !chosen->empty())
            microphoneID = *chosen;
        else
            microphoneID.reset();
    }
    // An out-of-range step is ignored rather than clamped, leaving the current step in place.
    if (patch.onboardingStep && validStep(*patch.onboardingStep))
        onboardingStep = *patch.onboardingStep;
}

// Runs the validators again rather than reusing apply()'s results, so it needs no prior apply(); a
// list can be partly applied and still be named here.
std::vector<std::string_view> Settings::refusedFields(const Patch& patch) {
    std::vector<std::string_view> refused;
    if (patch.languages && validLanguages(*patch.languages).refused)
        refused.emplace_back("languages");
    if (patch.words && validWords(*patch.words).refused)
        refused.emplace_back("words");
    if (patch.replacements && validReplacements(*patch.replacements).refused)
        refused.emplace_back("replacements");
    if (patch.onboardingStep && !validStep(*patch.onboardingStep))
        refused.emplace_back("onboardingStep");
    return refused;
}

void Settings::apply(const nlohmann::json& dictionary) {
    apply(Patch::fromDictionary(dictionary));
}

// Replacements compare with their own ==, not canonically, unlike languages, words and the
// microphone id.
bool operator==(const Settings& a, const Settings& b) {
    return a.holdKey == b.holdKey && sameTexts(a.languages, b.languages) &&
           a.textMode == b.textMode && sameTexts(a.words, b.words) &&
           a.replacements == b.replacements && sameText(a.microphoneID, b.microphoneID) &&
           a.sounds == b.sounds && a.duckMusic == b.duckMusic && a.theme == b.theme &&
           a.sendContext == b.sendContext && a.onboarded == b.onboarded &&
           a.cloudConsent == b.cloudConsent && a.pillSpot == b.pillSpot &&
           a.pillIdle == b.pillIdle && a.onboardingStep == b.onboardingStep;
}

bool operator==(const Settings::Patch& a, const Settings::Patch& b) {
    // sameField first matches presence, then compares present values canonically; a present empty
    // list differs from an absent one.
    return a.holdKey == b.holdKey && sameField(a.languages, b.languages, sameTexts) &&
           a.textMode == b.textMode && sameField(a.words, b.words, sameTexts) &&
           a.replacements == b.replacements &&
           sameField(a.microphoneID, b.microphoneID, sameText) && a.sounds == b.sounds &&
           a.duckMusic == b.duckMusic && a.theme == b.theme && a.sendContext == b.sendContext &&
           a.onboarded == b.onboarded && a.cloudConsent == b.cloudConsent &&
           a.pillSpot == b.pillSpot && a.pillIdle == b.pillIdle &&
           a.onboardingStep == b.onboardingStep;
}

} // namespace talverin
