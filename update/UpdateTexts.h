#pragma once

#include "HidBackend.h"

// Texts the version check and the update write to the log, the labels and the status strip.
// They are shown as they stand, trailing dots included.
namespace hidiap::updatetexts {

inline const char* const NO_HUB_LOG = "设备未连接，请插入.";
inline const char* const NO_HUB_STATUS = "设备未连接，请插入...";
// A hub is plugged in but its node refuses the user: unplugging and plugging would not help,
// the udev rule would; the manual page says how.
inline const char* const NO_ACCESS = "已找到设备，但无权访问，请参阅 man hidiap";
// A hub is plugged in but another program drives it: log, status and the bottom strip.
inline const char* const HUB_IN_USE = "设备正被其他程序使用";
inline const char* const ENTER_UPDATE = "进入升级模式...";
inline const char* const STATE_ERROR = "状态错误，请重试.";
inline const char* const UPDATING = "升级中...";
inline const char* const TIMEOUT = "超时.";
inline const char* const IMAGE_ERROR = "固件数据错误.";
inline const char* const RESTARTING = "重启...";
inline const char* const RESTART_OK = "OK.";
inline const char* const DONE = "升级完成.";
inline const char* const FAILED = "升级失败.";

inline const char* const DEVICE_VERSION = "版本: ";
inline const char* const UPDATE_AVAILABLE = "有可用更新.";
inline const char* const NO_UPDATE = "无可用更新.";
inline const char* const OFFERED_VERSION = "可更新至版本：";
inline const char* const APP_VERSION_STATUS = "APP版本: ";

// What the log and the status strip say when no hub is selected, by why; the strip's standing
// notice is empty for a hub that is simply absent (the red lamp says that).
inline const char* NoHubNotice(hublink::NoHubReason why) {
    switch (why) {
    case hublink::NoHubReason::PermissionDenied:
        return NO_ACCESS;
    case hublink::NoHubReason::InUse:
        return HUB_IN_USE;
    case hublink::NoHubReason::Absent:
        break;
    }
    return "";
}
inline const char* NoHubLog(hublink::NoHubReason why) {
    return why == hublink::NoHubReason::Absent ? NO_HUB_LOG : NoHubNotice(why);
}
inline const char* NoHubStatus(hublink::NoHubReason why) {
    return why == hublink::NoHubReason::Absent ? NO_HUB_STATUS : NoHubNotice(why);
}

} // namespace hidiap::updatetexts
