#pragma once
// The way into a monitor for tests and benchmarks, for what no front end does: hand it a
// connected socket or a device, show a list of one's own, look at its inner state.
#include "controller/monitor.h"

struct MONITOR_TEST_ACCESS {
    // As the connect worker leaves a connection: the next tick takes the socket over.
    static void HandOverSocket(MONITOR& monitor, SOCKET_HANDLE socket) {
        monitor.m_connect.socket = socket;
        monitor.m_connect.state = CONNECT_CONNECTED;
    }
    static const CONNECT_INFO& Connection(const MONITOR& monitor) { return monitor.m_connect; }
    // A device without a connection, processed by every tick as device 0 would be.
    static void AddDevice(MONITOR& monitor, DEVICE* device) { monitor.m_devices.Insert(device); }
    static HISTORY& Recorder(MONITOR& monitor) { return monitor.m_history; }

    static float OverallCpu(const MONITOR& monitor) { return monitor.m_overallCpu; }
    // The agent's priority is still to be set on this connection.
    static bool AgentPriorityPending(const MONITOR& monitor) {
        return monitor.m_applyAgentPriority;
    }

    // One of the two lists the ticks fill in turn.
    static DISPLAY_LIST& List(MONITOR& monitor, int index) { return monitor.m_displayLists[index]; }
    // The list whose rows are shown (null: none), until a tick fills another.
    static DISPLAY_LIST* ShownList(const MONITOR& monitor) { return monitor.m_currentDisplay; }
    static void ShowList(MONITOR& monitor, DISPLAY_LIST* list) { monitor.m_currentDisplay = list; }
};
