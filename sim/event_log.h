#pragma once
// The agent's log: one line per record a client sent (the command log), and lines for
// connections, refusals and errors. Event lines are echoed (to standard error in the
// program); record lines only go to the command log.
#include <ostream>
#include <string>

#include "client_record.h"

class EventLog {
public:
    // Echoed lines start with `program` and a colon.
    EventLog(std::ostream* command_log, std::ostream* echo, std::string program = "tarvik-sim")
        : log_(command_log), echo_(echo), program_(std::move(program)) {}

    void Record(int client, const ClientCommand& command);
    void Event(const std::string& line);
    void ClientEvent(int client, const std::string& line);

private:
    std::ostream* log_;
    std::ostream* echo_;
    std::string program_;
};
