/*
 * Turns the stored limit into a byte bound and hands it, with the setting's name, to the decoder's
 * admission check.
 */
#include "MemorySetting.h"

#include "AppSettings.h"
#include "RunMemory.h"

#include <QSettings>

uint64_t maxRunMemoryBytes() {
    const qulonglong mb = QSettings(kSettingsOrganization, kSettingsApplication)
                              .value(kMaxMemorySettingKey, 0)
                              .toULongLong();
    // Text that is not a number also reads as 0; 512 gives 536870912 bytes.
    return mb ? uint64_t(mb) << 20 : defaultRunMemoryBound();
}

std::string maxRunMemoryName() {
    return std::string("the ") + kMaxMemorySettingKey + " setting";
}

DecodeOptions admittingDecodeOptions() {
    DecodeOptions options;
    options.admit = admitRunsWithin(maxRunMemoryBytes(), maxRunMemoryName());
    return options;
}
