#include "saver/dp_records.h"
#include "saver/texts.h"

namespace plugin {

int FillPluginInfo(DPInfo* info) {
    if (info == nullptr) return 0;  // nothing to fill; never a crash in the host
    info->dwCode = kPluginCode;
    info->pszName = kInfoName;
    info->pszFileType = kInfoFileType;
    info->pszExtension = kInfoExtension;
    info->pszCopyright = kInfoCopyright;
    info->pszVersion = kInfoVersion;
    info->pszDescription = kInfoDescription;
    return 1;
}

}  // namespace plugin
