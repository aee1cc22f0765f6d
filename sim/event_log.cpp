/*
 * Writes each log line to the streams that are set; either may be null, and std::endl flushes
 * every line as it is written.
 */
#include "event_log.h"

void EventLog::Record(int client, const ClientCommand& command) {
    if (log_)
        *log_ << "client " << client << ": " << DescribeClientCommand(command) << std::endl;
}

void EventLog::Event(const std::string& line) {
    if (log_)
        *log_ << line << std::endl;
    if (echo_)
        *echo_ << program_ << ": " << line << std::endl;
}

void EventLog::ClientEvent(int client, const std::string& line) {
    Event("client " + std::to_string(client) + ": " + line);
}
