#include "agent/device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Devices are keyed by their address as stored (network byte order), compared unsigned;
// the greater key comes first and a second device with the same address is refused.
TEST(DeviceList, OrdersByStoredAddressAndRefusesDuplicates) {
    struct Case {
        const char16_t* address;
        bool inserted;
    };
    const Case cases[] = {
        {u"10.0.0.1", true},    // key 0x0100000A
        {u"192.168.0.2", true}, // key 0x0200A8C0
        {u"127.0.0.1", true},   // key 0x0100007F
        {u"10.0.0.1", false},
    };
    DEVICE_LIST devices;
    for (const Case& c : cases) {
        DEVICE* device = DEVICE::Create(c.address, 8291, 0);
        bool inserted = devices.Insert(device) != 0;
        EXPECT_EQ(inserted, c.inserted) << std::string(c.address, c.address + 11);
        if (!inserted)
            device->Release();
    }
    std::vector<std::uint32_t> keys;
    for (int i = 0; i < devices.GetCount(); ++i)
        keys.push_back(devices.GetDevice(i)->address);
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{0x0200A8C0, 0x0100007F, 0x0100000A}));
    for (int i = 0; i < devices.GetCount(); ++i)
        devices.GetDevice(i)->Release();
}

TEST(Device, NowAsCalendarFields) {
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    MEMORY_SAMPLE sample{};
    // 2026-12-16 06:21:18.123 UTC, a Wednesday
    sample.now = 134418756781230000ull;
    device->AddMemorySample(sample);
    SYSTEMTIME time{};
    ASSERT_TRUE(device->GetNowAsSystemTime(&time));
    EXPECT_EQ(time.wYear, 2026);
    EXPECT_EQ(time.wMonth, 12);
    EXPECT_EQ(time.wDay, 16);
    EXPECT_EQ(time.wDayOfWeek, 3);
    EXPECT_EQ(time.wHour, 6);
    EXPECT_EQ(time.wMinute, 21);
    EXPECT_EQ(time.wSecond, 18);
    EXPECT_EQ(time.wMilliseconds, 123);
    device->Release();
}

} // namespace
