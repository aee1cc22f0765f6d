#pragma once
// Looking back: which moment of a recording the monitor shows, live or past, and playing
// through it. A recording opened from disk is shown from its first sample; while
// connected, the session's own recording lets the user step back from the newest sample
// and return to it. Everything runs on the monitor's thread; the front end draws the
// time bar from what this tells it.
#include "lookback/moments.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DEVICE;
class MONITOR;

// A finding or command of the recording, at its moment.
struct LOOK_BACK_MARK {
    std::uint64_t time = 0; // device time
    std::uint32_t pid = 0;
    bool has_pid = false;
    std::u16string text; // "hh:mm:ss kind: process [pid]: summary"
};

class LOOK_BACK {
public:
    using OPENER = std::function<std::unique_ptr<MOMENTS>(const std::u16string&, std::string&)>;
    static constexpr int kSpeeds[] = {1, 10, 100};

    // `monitor` must outlive it; `open` makes the moments of a folder or capture file.
    LOOK_BACK(MONITOR& monitor, OPENER open);
    LOOK_BACK(const LOOK_BACK&) = delete;
    LOOK_BACK& operator=(const LOOK_BACK&) = delete;
    ~LOOK_BACK();
    void SetOpener(OPENER open) { m_open = std::move(open); }

    // A recording folder or capture file, shown at its first sample; not while connected.
    // False, with a one-line reason, when it cannot be shown.
    bool Open(const std::u16string& path, std::string& error);
    // Ends showing a recording (or a past moment of the session): live, or nothing.
    void Close();

    // A recording or a past moment is shown (the time bar is in use).
    bool IsActive() const { return m_moments != nullptr; }
    // The shown recording is the connected session's own.
    bool IsSession() const { return m_session; }
    // The monitor shows the newest sample of a connection.
    bool IsLive() const;
    const std::u16string& Name() const { return m_name; }
    // What was cut off at the end of the recording; empty when it is whole.
    std::string Damage() const;

    std::size_t Count() const { return m_moments ? m_moments->Count() : 0; }
    std::size_t Index() const { return m_index; }
    // Device time of the moment shown (the newest sample's while live); 0 for none.
    std::uint64_t Time() const;

    // Shows sample `index` (clamped to the recording). While connected, the first move
    // opens the session's recording. False, with a reason, when it cannot be loaded.
    bool MoveTo(std::size_t index, std::string& error);
    bool MoveToTime(std::uint64_t time, std::string& error);
    // One sample back (-1) or forward (+1); forward past the newest sample of a session
    // returns to live.
    bool Step(int delta, std::string& error);
    // The newest sample of the connection, and the session's recording closed.
    void GoLive();

    // 0 stops; 1, 10 or 100 plays at that many times the device's pace.
    void Play(int speed);
    int Speed() const { return m_speed; }
    // `elapsed_ms` of wall time went by: plays on, and takes in what a session's
    // recording gained. True when the moment shown changed.
    bool Tick(int elapsed_ms, std::string& error);

    // The recording's findings and commands in time order.
    const std::vector<LOOK_BACK_MARK>& Marks() const { return m_marks; }
    // Moves to mark `mark`; its process (pid) is what the front end then selects.
    bool MoveToMark(std::size_t mark, std::string& error);

    // The overall CPU and memory load of the whole recording at `points` samples spread
    // evenly over it (fewer when it has fewer), as the live graph plots them.
    void WholeCurves(std::size_t points, std::vector<int>& cpu, std::vector<int>& memory);
    // Point of `points` evenly spread ones at which the moment shown lies, and back.
    std::size_t PointOfIndex(std::size_t points) const;
    std::size_t IndexOfPoint(std::size_t point, std::size_t points) const;

private:
    bool OpenSession(std::string& error);
    bool Load(std::size_t index, std::string& error);
    void ReadMarks(const std::u16string& folder);
    void ReleaseShown();

    MONITOR& m_monitor;
    OPENER m_open;
    std::unique_ptr<MOMENTS> m_moments;
    DEVICE* m_shown = nullptr; // the past device the monitor shows, one reference
    std::size_t m_index = 0;
    bool m_session = false;
    std::u16string m_name;
    std::u16string m_folder; // ending with the separator; empty for a capture file
    int m_speed = 0;
    std::uint64_t m_playTime = 0;
    std::vector<LOOK_BACK_MARK> m_marks;
};

// "2027-01-04 22:11:33.042" for a device time; empty for one that is no date.
std::u16string MomentText(std::uint64_t time);
