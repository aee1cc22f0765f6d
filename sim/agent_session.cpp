/*
 * Turns the bytes a client has sent into calls on the agent and answers in `out`. Receive takes
 * whole records off the head of the input, logs them and passes them to Dispatch, whose
 * SessionAction says whether the connection goes on. A command that changes the machine meets the
 * read-only check before it reaches the agent, and its log lines share one per-second allowance in
 * LimitedLine. The sample and name answers both draw on ledger_ and named_, so what a client gets
 * depends on what it was sent before.
 */
#include "agent_session.h"

#include <optional>
#include <string_view>

namespace {

// One second in the 100 ns units of the stamps passed as `now`.
constexpr std::uint64_t kSecond = 10'000'000;

// Decides both what a read-only agent refuses and which records are logged under the per-second
// limit, so a new command that alters the machine has to be covered here.
bool ChangesTheMachine(std::uint32_t type) {
    return IsDeviceControl(type) || type == REC_RESET_DEVICE || type == REC_RESTART_AGENT ||
           type == REC_RESTART_AGENT_WITH_SETTINGS;
}

// Hashes only the units before the terminator, so leftovers behind it don't count as a rename. The
// bound covers a name that fills all NAME_UNITS.
std::uint64_t NameHash(const THREAD_NAME_ENTRY& entry) {
    std::size_t length = 0;
    while (length < NAME_UNITS && entry.name[length] != u'\0')
        ++length;
    return std::hash<std::u16string_view>()(std::u16string_view(entry.name, length));
}

} // namespace

// A count still pending when no further limited line comes is written here, so the log has to
// outlive the session.
AgentSession::~AgentSession() {
    ReportLeftOut();
}

void AgentSession::ReportLeftOut() {
    if (left_out_ == 0)
        return;
    log_.ClientEvent(client_, "left out " + std::to_string(left_out_) +
                                  " more lines about this client's commands");
    left_out_ = 0;
}

void AgentSession::LimitedLine(std::uint64_t now, const std::string& line,
                               const ClientCommand* record) {
    // The window is fixed, not sliding: a line a full second after its start, or one stamped
    // before it, opens a new one. Of 25 lines within one second, 10 are written and 15 counted;
    // the next window begins with a line reporting the 15, which takes no place in the new count.
    if (now < window_start_ || now - window_start_ >= kSecond) {
        ReportLeftOut();
        window_start_ = now;
        window_lines_ = 0;
    }
    if (window_lines_ >= LIMITED_LINES_PER_SECOND) {
        ++left_out_;
        return;
    }
    ++window_lines_;
    if (record)
        log_.Record(client_, *record);
    else
        log_.ClientEvent(client_, line);
}

SessionAction AgentSession::Receive(Bytes& input, std::uint64_t now, RecordWriter& out,
                                    std::size_t max_records, bool one_sample) {
    std::size_t consumed = 0;
    std::optional<ClientCommand> sample_asked;
    SessionAction action = SessionAction::kContinue;
    for (std::size_t handled = 0; action == SessionAction::kContinue && handled < max_records;
         ++handled) {
        const FrameCheck check = CheckClientFrame(input.data() + consumed, input.size() - consumed);
        if (check.status == FrameStatus::kIncomplete)
            break;
        if (check.status != FrameStatus::kComplete) {
            log_.ClientEvent(client_, "closing: " + check.error);
            action = SessionAction::kClose;
            break;
        }
        const ClientCommand command = DecodeClientRecord(input.data() + consumed);
        consumed += check.length;
        if (ChangesTheMachine(command.type))
            LimitedLine(now, {}, &command);
        else
            log_.Record(client_, command);
        // A later request replaces an earlier one, so three waiting requests get one answer, made
        // after the loop with the memory setting the batch ended on. If another record in the
        // batch closes the connection, that answer is dropped.
        if (one_sample && command.type == REC_REQUEST_SAMPLE)
            sample_asked = command;
        else
            action = Dispatch(command, now, out);
    }
    if (sample_asked && action == SessionAction::kContinue)
        action = Dispatch(*sample_asked, now, out);
    // Erasing once after the loop moves the remaining bytes a single time. A refused record was
    // not added to `consumed` and stays at the head.
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
    return action;
}

SessionAction AgentSession::Dispatch(const ClientCommand& command, std::uint64_t now,
                                     RecordWriter& out) {
    // Has to come before every agent call that acts on the machine; the refused client stays
    // connected.
    if (agent_.ReadOnly() && ChangesTheMachine(command.type)) {
        LimitedLine(now,
                    ClientRecordName(command.type) +
                        " refused: read-only (start with --allow-control)",
                    nullptr);
        return SessionAction::kContinue;
    }
    if (IsDeviceControl(command.type)) {
        const ControlResult result = agent_.Control(command);
        LimitedLine(now,
                    ClientRecordName(command.type) + " " + OutcomeText(result.outcome) + ": " +
                        result.detail,
                    nullptr);
        return SessionAction::kContinue;
    }
    switch (command.type) {
    case REC_REQUEST_SAMPLE:
        AnswerSample(now, out);
        return SessionAction::kContinue;
    case REC_REQUEST_THREAD_NAMES:
        AnswerThreadNames(out);
        return SessionAction::kContinue;
    case REC_SET_MEMORY_REPORTING:
        memory_reporting_ = command.value != 0;
        return SessionAction::kContinue;
    case REC_DISCONNECT:
        log_.ClientEvent(client_, "disconnecting at the client's request");
        return SessionAction::kClose;
    case REC_RESET_DEVICE: {
        const ControlResult result = agent_.ResetDevice();
        LimitedLine(now,
                    std::string("REC_RESET_DEVICE ") + OutcomeText(result.outcome) + ": " +
                        result.detail,
                    nullptr);
        return result.outcome == ControlOutcome::kDone ? SessionAction::kCloseAll
                                                       : SessionAction::kContinue;
    }
    case REC_RESTART_AGENT:
        agent_.Restart(client_, now, nullptr);
        return SessionAction::kClose;
    case REC_RESTART_AGENT_WITH_SETTINGS:
        agent_.Restart(client_, now, &command.settings);
        return SessionAction::kClose;
    default:
        log_.ClientEvent(client_, "closing: unhandled " + ClientRecordName(command.type));
        return SessionAction::kClose;
    }
}

// Threads new to this client are named, and so are those whose name changed (a program
// names its threads after starting them; a thread that ends becomes a zombie).
void AgentSession::AnswerSample(std::uint64_t now, RecordWriter& out) {
    agent_.AppendSampleAnswer(now, memory_reporting_, ledger_, out);
    if (!names_requested_)
        return;
    std::vector<THREAD_NAME_ENTRY> names = agent_.ThreadNames(ledger_);
    std::unordered_map<std::uint32_t, std::uint64_t> named;
    named.reserve(names.size());
    // The predicate does two jobs: it notes every current hash in `named` and drops the entries
    // the client already has. With thread 7 known as "main", a list of 7 "main" and 8 "io" leaves
    // only 8 to send.
    std::erase_if(names, [&](const THREAD_NAME_ENTRY& n) {
        const std::uint64_t hash = NameHash(n);
        named.emplace(n.thread_id, hash);
        const auto known = named_.find(n.thread_id);
        return known != named_.end() && known->second == hash;
    });
    if (!names.empty())
        ForEachRecordPart(std::span<const THREAD_NAME_ENTRY>(names), THREAD_NAME_ENTRY_SIZE,
                          [&](auto part) { out.ThreadNames(part); });
    named_ = std::move(named); // threads that ended are forgotten
}

void AgentSession::AnswerThreadNames(RecordWriter& out) {
    const std::vector<THREAD_NAME_ENTRY> names = agent_.ThreadNames(ledger_);
    named_.clear();
    for (const THREAD_NAME_ENTRY& n : names)
        named_.emplace(n.thread_id, NameHash(n));
    ForEachRecordPart(std::span<const THREAD_NAME_ENTRY>(names), THREAD_NAME_ENTRY_SIZE,
                      [&](auto part) { out.ThreadNames(part); });
    names_requested_ = true;
}
