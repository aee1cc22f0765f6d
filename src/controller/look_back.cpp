/*
 * Keeps track of which moment of a recording the monitor shows and moves that moment by index, by
 * time, by single steps, by marks or by playing. Moves end in Load, which gets a rebuilt device
 * from the moments, hands it to the monitor and keeps its reference until the next one replaces
 * it. A recording comes either from disk through Open, without a connection, or from the connected
 * session, opened at the first move back. In a session, reaching the newest sample while playing,
 * or stepping past it, closes the recording and returns to live. Marks are read once, when the
 * recording is opened, and sorted by time.
 */
#include "controller/look_back.h"

#include "agent/device.h"
#include "base/filesystem.h"
#include "base/filetime.h"
#include "base/string16.h"
#include "base/utf8.h"
#include "controller/monitor.h"
#include "findings/recording_reader.h"
#include "report/action_marks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace {

// findings.json is our own file, but read back it is input like any other.
constexpr std::int64_t kMaxFindingsBytes = 16 * 1024 * 1024;
// 1970-01-01 counted in 100 ns units from 1601-01-01, the distance between the Unix epoch and the
// file time epoch.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// A log time stamp ("YYYY/MM/DD-hh:mm:ss:mmm", or with a line feed for the dash, as the
// report's labels have it) as device time; 0 when it is not one.
std::uint64_t LabelTime(std::string label) {
    std::replace(label.begin(), label.end(), '\n', '-');
    std::int64_t ms = 0;
    if (!ParseLogTimeStamp(label, ms) || ms < 0)
        return 0;
    // One millisecond is 10000 units of 100 ns, so a stamp 1000 ms after the Unix epoch gives
    // 116444736010000000. Zero stays free to mean "no time", since ReadMarks drops such marks.
    return static_cast<std::uint64_t>(ms) * 10000 + kUnixEpochAsFileTime;
}

// The length is checked first, so GetText is not used for an empty text.
std::u16string Widen(const std::string& utf8) {
    const STRING text = FromUtf8(utf8);
    return text.GetLength() ? std::u16string(text.GetText(), text.GetLength()) : std::u16string();
}

std::u16string ClockText(std::uint64_t time) {
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(time, &t))
        return u"?";
    char text[16];
    // The remainders keep every field at two digits, so "22:11:33" and its end fit the buffer
    // whatever the conversion returns.
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", unsigned(t.wHour) % 100,
                  unsigned(t.wMinute) % 100, unsigned(t.wSecond) % 100);
    return Widen(text);
}

bool IsCaptureFile(const std::u16string& path) {
    if (path.size() < 4)
        return false;
    // Compares the last four characters with ASCII letters folded, so "A.VXR" counts as a capture
    // file. Open takes any other path for a folder.
    std::u16string end = path.substr(path.size() - 4);
    for (char16_t& unit : end)
        unit = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
    return end == u".vxr";
}

bool IsSeparator(char16_t unit) {
    return unit == u'/' || unit == kPathSeparator;
}

// The last part of a path, without a trailing separator.
std::u16string LastPart(std::u16string path) {
    // Trailing separators go first, or "logs/run1/" would give an empty name instead of "run1". A
    // path of separators alone gives an empty name.
    while (!path.empty() && IsSeparator(path.back()))
        path.pop_back();
    std::size_t at = path.size();
    while (at > 0 && !IsSeparator(path[at - 1]))
        --at;
    return path.substr(at);
}

} // namespace

std::u16string MomentText(std::uint64_t time) {
    SYSTEMTIME t{};
    // Zero stands for "no moment" and must not come out as a date in 1601.
    if (time == 0 || !FileTimeToSystemTime(time, &t))
        return std::u16string();
    char text[40];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(t.wYear),
                  unsigned(t.wMonth) % 100, unsigned(t.wDay) % 100, unsigned(t.wHour) % 100,
                  unsigned(t.wMinute) % 100, unsigned(t.wSecond) % 100,
                  unsigned(t.wMilliseconds) % 1000);
    return Widen(text);
}

LOOK_BACK::LOOK_BACK(MONITOR& monitor, OPENER open) : m_monitor(monitor), m_open(std::move(open)) {}

LOOK_BACK::~LOOK_BACK() {
    ReleaseShown();
}

void LOOK_BACK::ReleaseShown() {
    if (m_shown == nullptr)
        return;
    // The monitor lets go first: its rows point into the shown device, and ShowPast empties them
    // before the reference is dropped. The other order would leave rows of a freed device.
    m_monitor.ShowPast(nullptr);
    m_shown->Release();
    m_shown = nullptr;
}

bool LOOK_BACK::IsLive() const {
    // The session's recording may be open already while this is true, for instance when the load
    // after OpenSession failed; what counts is that no past device is shown.
    return m_shown == nullptr && m_monitor.GetDevice(0) != nullptr;
}

std::string LOOK_BACK::Damage() const {
    return m_moments ? m_moments->Damage() : std::string();
}

std::uint64_t LOOK_BACK::Time() const {
    if (m_shown != nullptr && m_index < Count())
        return m_moments->TimeAt(m_index);
    const DEVICE* live = m_monitor.GetDevice(0);
    return live ? live->GetNow() : 0;
}

bool LOOK_BACK::Open(const std::u16string& path, std::string& error) {
    // Refused before the opener runs, since the monitor's first device would compete with the
    // recording for what is shown.
    if (m_monitor.GetDevice(0) != nullptr) {
        error = "a recording cannot be opened while connected";
        return false;
    }
    // The new moments are made and checked for samples before Close, so a path that cannot be
    // opened leaves the recording shown until then untouched.
    std::unique_ptr<MOMENTS> moments = m_open(path, error);
    if (!moments)
        return false;
    if (moments->Count() == 0) {
        error = "the recording holds no sample";
        return false;
    }
    Close();
    m_moments = std::move(moments);
    m_session = false;
    m_name = LastPart(path);
    m_folder.clear();
    if (!IsCaptureFile(path)) {
        m_folder = path;
        // ReadMarks appends file names directly to the folder, so the separator has to be there. A
        // capture file leaves the folder empty and therefore has no marks.
        if (!IsSeparator(m_folder.back()))
            m_folder.push_back(kPathSeparator);
    }
    // From here the earlier recording is gone; if the first sample cannot be loaded, everything is
    // reset and nothing half open remains.
    if (!Load(0, error)) {
        Close();
        return false;
    }
    ReadMarks(m_folder);
    return true;
}

void LOOK_BACK::Close() {
    m_speed = 0;
    // The shown device is released while the moments that made it still exist, and they are
    // dropped after it.
    ReleaseShown();
    m_moments.reset();
    m_session = false;
    m_index = 0;
    m_name.clear();
    m_folder.clear();
    m_marks.clear();
}

void LOOK_BACK::GoLive() {
    // A recording opened from disk has no live state to return to, so it stays open. For a
    // session, closing makes the monitor show its connected device again.
    if (m_session)
        Close();
}

bool LOOK_BACK::OpenSession(std::string& error) {
    // Safe to call repeatedly: an open session recording takes in newer samples, and one from disk
    // needs nothing.
    if (m_moments != nullptr)
        return m_session ? m_moments->Refresh(error) : true;
    const STRING& folder = m_monitor.RecordingFolder();
    if (m_monitor.GetDevice(0) == nullptr || !m_monitor.IsRecording() || folder.GetLength() == 0) {
        error = "this session is not being recorded";
        return false;
    }
    const std::u16string path(folder.GetText(), folder.GetLength());
    m_moments = m_open(path, error);
    if (!m_moments)
        return false;
    // The newest seconds are still in the recorder's hands, not yet in the file.
    m_moments->Follow(&m_monitor.RecordingLookback());
    // A local text, so that damage found here does not end up in the caller's error although the
    // call succeeds.
    std::string damage; // told by Damage, as on opening
    m_moments->Refresh(damage);
    m_session = true;
    m_name = LastPart(path);
    m_folder = path;
    ReadMarks(m_folder);
    return true;
}

bool LOOK_BACK::Load(std::size_t index, std::string& error) {
    DEVICE* device = m_moments->Load(index, error);
    if (device == nullptr)
        return false;
    // The monitor switches to the new device before the old one is released, because its rows
    // still point into the old one until ShowPast has run. When loading fails, the earlier moment
    // and index stay as they were.
    m_monitor.ShowPast(device);
    if (m_shown != nullptr)
        m_shown->Release();
    m_shown = device;
    m_index = index;
    return true;
}

bool LOOK_BACK::MoveTo(std::size_t index, std::string& error) {
    if (m_moments == nullptr && !OpenSession(error))
        return false;
    const std::size_t count = Count();
    // Checked before the clamp, where count - 1 would wrap around to a huge index.
    if (count == 0) {
        error = "the recording holds no sample yet";
        return false;
    }
    // An index past the end means the last sample: 50 in a recording of 10 becomes 9.
    index = std::min(index, count - 1);
    if (m_shown != nullptr && index == m_index)
        return true;
    if (!Load(index, error))
        return false;
    // Playing goes on from the new place after a jump; without this the old play time would pull
    // it along from where it was.
    m_playTime = m_moments->TimeAt(index);
    return true;
}

bool LOOK_BACK::MoveToTime(std::uint64_t time, std::string& error) {
    if (m_moments == nullptr && !OpenSession(error))
        return false;
    // The recording has to be open before a time can be turned into an index, which is why
    // OpenSession comes first here as well as in MoveTo.
    return MoveTo(m_moments->IndexAt(time), error);
}

bool LOOK_BACK::Step(int delta, std::string& error) {
    if (IsLive()) {
        // One return serves two cases: forward while live has nowhere to go and succeeds, and back
        // fails when the session's recording cannot be opened.
        if (delta >= 0 || !OpenSession(error))
            return delta >= 0;
        // Live shows the newest sample; one back is the one before it.
        const std::size_t count = Count();
        // With 8 samples live stands for index 7, so one back is index 6. With a single sample
        // that one is shown as a past moment.
        return MoveTo(count >= 2 ? count - 2 : 0, error);
    }
    if (m_moments == nullptr)
        return false;
    // The last recorded sample is followed by live, not by an error or a standstill. A recording
    // from disk falls through, and MoveTo clamps it to its last sample.
    if (delta > 0 && m_session && m_index + 1 >= Count()) {
        GoLive();
        return true;
    }
    if (delta < 0 && m_index == 0)
        return true;
    // The size of delta does not matter, just its sign: -5 also goes back one sample.
    return MoveTo(delta < 0 ? m_index - 1 : m_index + 1, error);
}

void LOOK_BACK::Play(int speed) {
    // A speed that is not in kSpeeds, such as 5, stops playing. Starting sets the play time to the
    // moment shown, so time spent paused is not caught up.
    m_speed =
        std::find(std::begin(kSpeeds), std::end(kSpeeds), speed) != std::end(kSpeeds) ? speed : 0;
    if (m_speed != 0 && m_shown != nullptr)
        m_playTime = m_moments->TimeAt(m_index);
}

bool LOOK_BACK::Tick(int elapsed_ms, std::string& error) {
    if (m_moments == nullptr)
        return false;
    // Done even while paused, so the time bar can grow with the session's recording.
    if (m_session && !m_moments->Refresh(error))
        return false;
    if (m_speed == 0 || m_shown == nullptr || elapsed_ms <= 0)
        return false;
    // Play time runs in 100 ns units: 50 ms at speed 10 adds 50 * 10000 * 10 = 5000000, half a
    // second of device time.
    m_playTime += static_cast<std::uint64_t>(elapsed_ms) * 10000 * m_speed;
    const std::size_t count = Count();
    // On from the moment shown, not by time alone: a device clock set back makes a time
    // occur twice. The step back itself is taken as a sample with no interval.
    std::size_t index = m_index;
    while (index + 1 < count) {
        const std::uint64_t next = m_moments->TimeAt(index + 1);
        // At a step back of the clock the play time is set to the earlier time and the sample is
        // taken at once. Otherwise the play time would stay ahead of the samples that follow, and
        // they would all be skipped.
        if (next < m_moments->TimeAt(index))
            m_playTime = next;
        else if (next > m_playTime)
            break;
        ++index;
    }
    if (index + 1 >= count) {
        index = count - 1;
        // GoLive destroys the moments, so the function must leave here without reading them again.
        if (m_session) {
            GoLive();
            return true;
        }
        // The speed is cleared but the function goes on, so that the last sample is still shown if
        // it was not already.
        m_speed = 0; // the end of a finished recording
    }
    // No further sample is due yet. The play time keeps what was added, so short ticks add up
    // until one is.
    if (index == m_index)
        return false;
    // MoveTo sets the play time to the sample's own time. If the play time is 2.5 s and the sample
    // lies at 2 s, the half second would be lost at each move and playing would lag.
    const std::uint64_t play_time = m_playTime;
    const bool moved = MoveTo(index, error);
    m_playTime = play_time; // the pace runs on between samples
    return moved;
}

bool LOOK_BACK::MoveToMark(std::size_t mark, std::string& error) {
    // An unknown mark gives false and leaves the error text alone.
    if (mark >= m_marks.size())
        return false;
    return MoveToTime(m_marks[mark].time, error);
}

void LOOK_BACK::ReadMarks(const std::u16string& folder) {
    m_marks.clear();
    if (folder.empty() || Count() == 0)
        return;
    STRING folder_text;
    folder_text.Assign(folder.c_str(), static_cast<std::int32_t>(folder.size()));
    for (const ACTION_MARK& action : ReadActionMarks(folder_text)) {
        LOOK_BACK_MARK mark;
        mark.time = LabelTime(action.label);
        // An action whose label holds no readable time has no place on the time bar and is left
        // out.
        if (mark.time == 0)
            continue;
        mark.pid = action.pid;
        mark.has_pid = action.has_pid;
        mark.text = ClockText(mark.time) + u" " + action.title;
        m_marks.push_back(std::move(mark));
    }
    // Findings speak of spans; a restart is shown where the process came back, the
    // others at the end, where what they found has built up.
    const std::u16string path = folder + u"findings.json";
    const std::int64_t size = GetFileSizeBytes(path.c_str());
    std::string bytes;
    // The size limit is tested before reading, so a huge file is not loaded. A missing, empty or
    // oversized file just gives no findings, and the action marks remain.
    if (size > 0 && size <= kMaxFindingsBytes &&
        ReadWholeRegularFile(path.c_str(), static_cast<std::size_t>(size), bytes)) {
        // Exceptions are turned off here: broken text gives a discarded value, which fails the
        // is_object test below.
        const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
        const std::uint64_t end = m_moments->TimeAt(Count() - 1);
        if (json.is_object() && json.contains("findings") && json["findings"].is_array()) {
            for (const nlohmann::json& finding : json["findings"]) {
                if (!finding.is_object())
                    continue;
                LOOK_BACK_MARK mark;
                mark.time = end;
                // A missing key or one that holds no string reads as empty text, because get would
                // throw on another type.
                const auto text = [&](const char* key) {
                    const auto it = finding.find(key);
                    return it != finding.end() && it->is_string() ? it->get<std::string>()
                                                                  : std::string();
                };
                if (const auto pid = finding.find("pid");
                    pid != finding.end() && pid->is_number_integer()) {
                    mark.pid = static_cast<std::uint32_t>(pid->get<std::int64_t>());
                    mark.has_pid = true;
                }
                const auto figures = finding.find("figures");
                // The type of every level is tested before it is entered, since the file may hold
                // anything. The first restart decides the place; if its time cannot be read, the
                // mark stays at the end.
                if (text("kind") == "restart" && figures != finding.end() && figures->is_object() &&
                    figures->contains("restarts") && (*figures)["restarts"].is_array() &&
                    !(*figures)["restarts"].empty() && (*figures)["restarts"][0].is_object()) {
                    const auto& first = (*figures)["restarts"][0];
                    if (first.contains("back_at") && first["back_at"].is_string()) {
                        if (const std::uint64_t back = LabelTime(first["back_at"]))
                            mark.time = back;
                    }
                }
                mark.text = ClockText(mark.time) + u" " + Widen(text("kind")) + u": " +
                            Widen(text("process")) + u" [" +
                            Widen(std::to_string(static_cast<int>(mark.pid))) + u"]: " +
                            Widen(text("summary"));
                m_marks.push_back(std::move(mark));
            }
        }
    }
    // Stable, so marks with the same time keep the order they were added in: actions before
    // findings, and each group in its own file order.
    std::stable_sort(
        m_marks.begin(), m_marks.end(),
        [](const LOOK_BACK_MARK& a, const LOOK_BACK_MARK& b) { return a.time < b.time; });
}

void LOOK_BACK::WholeCurves(std::size_t points, std::vector<int>& cpu, std::vector<int>& memory) {
    cpu.clear();
    memory.clear();
    const std::size_t count = Count();
    if (m_moments == nullptr || count == 0 || points == 0)
        return;
    // With fewer samples than points the curve gets shorter instead of repeating samples.
    points = std::min(points, count);
    std::string error;
    for (std::size_t point = 0; point < points; ++point) {
        const std::size_t index = IndexOfPoint(point, points);
        float load = 0;
        std::uint32_t memory_load = 0;
        // The data's own figures spare rebuilding the moment (older data has none).
        if (m_moments->Figures(index, load, memory_load)) {
            // The summed load may pass 100 and is cut there; fractions are dropped, so 57.9 is
            // plotted as 57.
            cpu.push_back(static_cast<int>(load > 100 ? 100 : load));
            memory.push_back(static_cast<int>(memory_load));
            continue;
        }
        DEVICE* device = m_moments->Load(index, error);
        // A moment that cannot be loaded still adds a zero to both curves, so position and point
        // number keep matching.
        if (device == nullptr) {
            cpu.push_back(0);
            memory.push_back(0);
            continue;
        }
        load = MONITOR::PresentCpu(device);
        cpu.push_back(static_cast<int>(load > 100 ? 100 : load));
        const MEMORYSTATUS* status = device->GetMemoryStatus();
        memory.push_back(status ? static_cast<int>(status->dwMemoryLoad) : 0);
        // Load gave this device with a reference of its own. It was not handed to the monitor, so
        // it is released right here.
        device->Release();
    }
}

std::size_t LOOK_BACK::PointOfIndex(std::size_t points) const {
    const std::size_t count = Count();
    if (count <= 1 || points <= 1)
        return 0;
    // Rounds down: with 101 samples and 11 points, index 55 gives 55 * 10 / 100 = 5. Both divisors
    // are at least 1 after the test above.
    return std::min(points - 1, m_index * (points - 1) / (count - 1));
}

std::size_t LOOK_BACK::IndexOfPoint(std::size_t point, std::size_t points) const {
    const std::size_t count = Count();
    if (count <= 1 || points <= 1)
        return 0;
    // The reverse of PointOfIndex up to rounding: point 5 of 11 over 101 samples gives 5 * 100 /
    // 10 = 50, so index 55 comes back as 50.
    return std::min(count - 1, point * (count - 1) / (points - 1));
}
