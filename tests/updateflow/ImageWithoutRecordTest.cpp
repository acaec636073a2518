// An image that holds no data record is an image error, as a line that cannot be sent is: the
// hub is never touched (it would enter its boot loader, receive nothing and restart).
#include "FlowWindow.h"

#include <QPushButton>

#include <ostream>

using namespace flow;
namespace ut = hidiap::updatetexts;

namespace {

struct RecordlessImage {
    const char* name;
    QStringList lines;
};

void PrintTo(const RecordlessImage& c, std::ostream* os) {
    *os << c.name;
}

class ImageWithoutRecord : public ::testing::TestWithParam<RecordlessImage> {};

TEST_P(ImageWithoutRecord, IsAnImageErrorAndTheHubIsNeverTouched) {
    FlowWindow fw;
    *FirmwareLines = GetParam().lines;
    fw.bus.clearTrace();
    ::testing::internal::CaptureStderr();
    fw.w->btnUpdate->click();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fw.LogLines(), QStringList{T(ut::IMAGE_ERROR)});
    EXPECT_NE(err.find("no data record"), std::string::npos) << err;
    EXPECT_EQ(fw.bus.trace().count(emuhub::TraceKind::Received), 0u) << fw.bus.trace().dump();
    EXPECT_EQ(fw.hub.mode(), emuhub::HubMode::Application);
    EXPECT_EQ(fw.hub.imagesApplied(), 0u);
    EXPECT_TRUE(fw.w->pnlUpdate->isEnabled());

    // The same hub takes a sound image afterwards.
    fw.UseImage(SmallImage());
    fw.w->btnUpdate->click();
    EXPECT_EQ(fw.LogLines().last(), T(ut::DONE));
    EXPECT_EQ(fw.hub.imagesApplied(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageWithoutRecord,
    ::testing::Values(RecordlessImage{"NoLine", {}}, RecordlessImage{"EndRecordOnly", {END_LINE}},
                      // A header record (type 0) and the end record: lines that send nothing.
                      RecordlessImage{"HeaderAndEndRecord",
                                      {QStringLiteral(":0060000484452B2"), END_LINE}},
                      RecordlessImage{"LongAddressRecordsOnly",
                                      {QStringLiteral(":2080000001020304AB"),
                                       QStringLiteral(":309000000000102030442"), END_LINE}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
