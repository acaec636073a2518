/*
 * Asks the selected hub for its firmware version and fills the result in order: the optional
 * priming exchange runs before the selection check, and each later field is set only after the
 * previous step succeeded.
 */
#include "VersionCheck.h"

#include "VersionText.h"

using namespace hublink;

namespace hidiap {

VersionCheckResult CheckVersion(UpdateLink& link, bool primeFirst) {
    VersionCheckResult result;
    TFrameRequest request; // all zero: no data bytes
    if (primeFirst)
        link.Exchange(CMD_GET_VERSION, request);
    result.hubSelected = link.HubSelected();
    if (!result.hubSelected)
        return result;
    request.setDataLength(1); // the one data byte stays 0x00
    const ExchangeReply reply = link.Exchange(CMD_GET_VERSION, request);
    // A reply with a status other than OK leaves answered false, so a hub that is selected but
    // does not reply still shows hubSelected true.
    if (reply.status != STATUS_OK)
        return result;
    result.answered = true;
    result.text = VersionTextFromReply(reply.frame.data());
    result.updateAvailable = IsUpdateAvailable(VersionFromReply(reply.frame.data()));
    return result;
}

} // namespace hidiap
