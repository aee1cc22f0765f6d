// A row of the process table is known by what it shows, not by where it is: a selection
// kept across ticks must not pass to another program that took the pid.
#include "listview/row_identity.h"

#include "../recording/recording_fixture.h"
#include "listview/display_list.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace {

using namespace recording_test;

// The identities of the rows the table shows: the present processes with their threads.
std::vector<ROW_IDENTITY> Rows(DEVICE& device, DISPLAY_LIST& rows) {
    std::vector<PROCESS*> present;
    for (int i = 0; i < device.GetProcessCount(false); ++i)
        if (device.GetProcess(i)->IsPresent())
            present.push_back(device.GetProcess(i));
    rows.Fill(present);
    std::vector<ROW_IDENTITY> ids;
    for (int i = 0; i < rows.GetCount(); ++i)
        ids.push_back(IdentityOfRow(*rows.GetRow(i)));
    return ids;
}

TEST(RowIdentity, AChosenRowDoesNotPassToAnotherProgramUnderItsPid) {
    DEVICE_PTR device = MakeDevice();
    DISPLAY_LIST rows;
    rows.SetShowThreads(true);
    const std::vector<TICK> ticks = ReusedPidTicks();
    for (int t = 0; t < 3; ++t)
        Merge(*device, ticks[t]);
    const std::vector<ROW_IDENTITY> before = Rows(*device, rows);
    ASSERT_EQ(before.size(), 4u); // idle, its thread, alpha, its thread 41
    PROCESS* alpha = device->FindProcess(4);

    Merge(*device, ticks[3]);
    const std::vector<ROW_IDENTITY> after = Rows(*device, rows);
    ASSERT_EQ(after.size(), 5u); // beta has threads 41 and 42
    const std::unordered_set<ROW_IDENTITY, ROW_IDENTITY_HASH> shown(after.begin(), after.end());
    for (const ROW_IDENTITY& id : before)
        EXPECT_EQ(shown.count(id), id.pid == 7 ? 1u : 0u) << id.pid << ":" << id.tid;

    // The chosen program is still found, ended, so that a command aimed at it can be
    // refused by name; the new one is found as itself.
    for (const ROW_IDENTITY& id : before) {
        const PROCESS* expected = id.pid == 4 ? alpha : device->FindProcess(7);
        EXPECT_EQ(ProcessOfRow(*device, id), expected) << id.pid << ":" << id.tid;
    }
    for (const ROW_IDENTITY& id : after)
        EXPECT_EQ(ProcessOfRow(*device, id), device->FindProcess(id.pid)) << id.tid;
    EXPECT_NE(device->FindProcess(4), alpha);
    rows.RemoveAll();
}

} // namespace
