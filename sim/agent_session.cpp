#include "agent_session.h"

SessionAction AgentSession::Receive(Bytes& input, std::uint64_t now, RecordWriter& out,
                                    std::size_t max_records) {
    std::size_t consumed = 0;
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
        log_.Record(client_, command);
        action = Dispatch(command, now, out);
    }
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
    return action;
}

namespace {

bool ChangesTheMachine(std::uint32_t type) {
    return IsDeviceControl(type) || type == REC_RESET_DEVICE || type == REC_RESTART_AGENT ||
           type == REC_RESTART_AGENT_WITH_SETTINGS;
}

} // namespace

SessionAction AgentSession::Dispatch(const ClientCommand& command, std::uint64_t now,
                                     RecordWriter& out) {
    if (agent_.ReadOnly() && ChangesTheMachine(command.type)) {
        log_.ClientEvent(client_, ClientRecordName(command.type) +
                                      " refused: read-only (start with --allow-control)");
        return SessionAction::kContinue;
    }
    if (IsDeviceControl(command.type)) {
        agent_.Control(client_, command);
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
    case REC_RESET_DEVICE:
        return agent_.ResetDevice(client_) ? SessionAction::kCloseAll : SessionAction::kContinue;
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

void AgentSession::AnswerSample(std::uint64_t now, RecordWriter& out) {
    const std::vector<std::uint32_t> ids = agent_.AppendSampleAnswer(now, memory_reporting_, out);
    if (!names_requested_)
        return;
    std::unordered_set<std::uint32_t> present;
    bool any_new = false;
    for (std::uint32_t id : ids) {
        if (named_.count(id))
            present.insert(id);
        else
            any_new = true;
    }
    if (any_new)
        for (std::uint32_t id : agent_.AppendThreadNames(out, present))
            present.insert(id);
    named_ = std::move(present); // threads that ended are forgotten
}

void AgentSession::AnswerThreadNames(RecordWriter& out) {
    named_.clear();
    for (std::uint32_t id : agent_.AppendThreadNames(out, named_))
        named_.insert(id);
    names_requested_ = true;
}
