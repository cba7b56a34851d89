#include "ToolLine.h"

#include "catalogue/H8Ctrl.h"
#include "sim/BootTarget.h"
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct TParseCase {
    QStringList Args;
    TSimOptionResult Result;
    int NextIndex;  // index after the call
};

TEST(SimOptions, ParsesValuesFlagsAndRefusesBadOnes)
{
    const TParseCase cases[] = {
        {{"--model", "2"}, TSimOptionResult::Taken, 1},
        {{QStringLiteral("--model=VR-4\u3000VR-6\u3000PLN-5532")}, TSimOptionResult::Taken, 0},
        {{"--model", "3"}, TSimOptionResult::Invalid, 0},
        {{"--model"}, TSimOptionResult::Invalid, 0},
        {{"--device", "CPU3048"}, TSimOptionResult::Taken, 1},
        {{"--device", "cpu3048"}, TSimOptionResult::Invalid, 0},
        {{"--unit-size", "0x100"}, TSimOptionResult::Taken, 1},
        {{"--unit-size", "0"}, TSimOptionResult::Invalid, 0},
        {{"--unit-size", "abc"}, TSimOptionResult::Invalid, 0},
        {{"--pace"}, TSimOptionResult::Taken, 0},
        {{"--pace=1"}, TSimOptionResult::Invalid, 0},
        {{"--fault-page-error", "0x000100:0x53"}, TSimOptionResult::Taken, 1},
        {{"--fault-page-error", "0x000100"}, TSimOptionResult::Invalid, 0},
        {{"--fault-silent", "0x100"}, TSimOptionResult::Invalid, 0},
        {{"--fault-device-select", "0"}, TSimOptionResult::Invalid, 0},
        {{"--fault-wrong-rate", "-20"}, TSimOptionResult::Taken, 1},
        {{"--fault-wrong-rate", "0"}, TSimOptionResult::Invalid, 0},
        {{"--fault-hangup-after-pages", "3"}, TSimOptionResult::Taken, 1},
        {{"--fault-hangup-after-pages", "0"}, TSimOptionResult::Invalid, 0},
        {{"--dump", "x"}, TSimOptionResult::NotSimOption, 0},
        {{"--fault-weak-cell", "0x7FFFF"}, TSimOptionResult::Taken, 1},
        {{"--fault-weak-cell", "-1"}, TSimOptionResult::Invalid, 0},
        {{"--fault-sum-silent"}, TSimOptionResult::Taken, 0},
        {{"--fault-read-error", "0"}, TSimOptionResult::Invalid, 0},
        {{"--fault-stale-byte", "x"}, TSimOptionResult::Invalid, 0},
    };
    for (const TParseCase& c : cases) {
        TSimOptions options;
        int index = 0;
        QString error;
        EXPECT_EQ(ParseSimOption(c.Args, index, options, &error), c.Result) << c.Args.join(' ').toStdString();
        EXPECT_EQ(index, c.NextIndex) << c.Args.join(' ').toStdString();
        EXPECT_EQ(error.isEmpty(), c.Result != TSimOptionResult::Invalid) << c.Args.join(' ').toStdString();
    }

    TSimOptions options;
    const QStringList args{"--fault-silent", "0x20", "--fault-silent=0x40", "--fault-page-error=256:17", "--model", "VR-71C",
                           "--fault-sum-silent", "--fault-weak-cell", "0x105", "--fault-read-error", "0x2B",
                           "--fault-stale-byte=16", "--fault-command-error", "0x52"};
    for (int i = 0; i < args.size(); ++i)
        ASSERT_EQ(ParseSimOption(args, i, options, nullptr), TSimOptionResult::Taken);
    EXPECT_EQ(options.Faults.Silent, (std::set<std::uint8_t>{0x20, 0x40, 0x4B}));
    EXPECT_EQ(options.Faults.WeakCell, 0x105u);
    EXPECT_EQ(options.Faults.ReadError, 0x2B);
    EXPECT_EQ(options.Faults.StaleByte, 16u);
    EXPECT_EQ(options.Faults.CommandError, std::set<std::uint8_t>{0x52});
    EXPECT_EQ(options.Faults.PageErrors.at(0x100), 0x11);
    EXPECT_EQ(options.ModelRow, 2);
}

// Every board model's own clock must pass its device's checks at every rate of the speed list,
// and the device must be the one the catalogue names.
TEST(SimOptions, EachModelsDeviceAcceptsItsBoard)
{
    const TCpuDb db;
    for (int row = 0; row < 3; ++row) {
        const TBoardModel& model = BoardModels()[static_cast<std::size_t>(row)];
        TSimOptions options;
        options.ModelRow = row;
        TBootDevice device;
        ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
        const TCpuInfo& info = db.GetItem(db.IndexOfManage(QString::fromLatin1(model.ManageName)));
        EXPECT_EQ(device.Devices.back().Name.rfind(info.DeviceName, 0), 0u);
        EXPECT_EQ(device.FlashSize, static_cast<std::uint32_t>(info.RomEnd) + 1);
        for (const std::uint32_t rate : {9600u, 19200u, 38400u, 57600u, 76800u, 115200u, 230400u}) {
            TBootTarget target(device, {});
            target.Feed(Bytes{0x00, 0x55});
            Bytes select{0x10, 0x04};
            select.insert(select.end(), device.Devices.back().Code.begin(), device.Devices.back().Code.end());
            ASSERT_EQ(target.Feed(WithChecksum(select)).Bytes, Bytes{0x06});
            ASSERT_EQ(target.Feed(WithChecksum({0x11, 0x01, device.ClockModes[0]})).Bytes, Bytes{0x06});
            const std::uint32_t r = rate / 100;
            const auto f = static_cast<std::uint32_t>(model.InputFreq / 10000);
            EXPECT_EQ(target.Feed(WithChecksum({0x3F, 0x07, static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r),
                                                static_cast<std::uint8_t>(f >> 8), static_cast<std::uint8_t>(f),
                                                static_cast<std::uint8_t>(device.Ratios.size()),
                                                static_cast<std::uint8_t>(model.MainMul),
                                                static_cast<std::uint8_t>(model.SubMul)}))
                          .Bytes,
                      Bytes{0x06})
                << "row " << row << " at " << rate;
        }
    }
}

TEST(SimOptions, UnitSizeAndDeviceChoices)
{
    TSimOptions options;
    options.Device = QStringLiteral("CPU7216");
    TBootDevice device;
    ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
    EXPECT_EQ(device.UnitSize, 256);
    options.Device = QStringLiteral("CPU3048");
    ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
    EXPECT_EQ(device.Generation, 1);
    options.Device.clear();
    options.UnitSize = 1024;
    ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
    EXPECT_EQ(device.UnitSize, 1024);
}

} // namespace
