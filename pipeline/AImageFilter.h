#pragma once
// The sharpening filter catalogue and its handle interface.
//
// The catalogue is one table, built during static initialisation and read-only
// afterwards, so every query may run on any thread. It is the single source of
// the filters' parameter names, ranges and defaults: the application's sliders,
// the CLI's options and its `presets` listing all read it. A filter handle is
// used by one thread from CreateFilterForImage to DestroyImageFilter.

#include "ImageCodec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One filter parameter.
struct AUNI_VARIABLE {
    enum Flags : int32_t { HasDefault = 1, HasMaximum = 2, HasMinimum = 4 };
    std::string name;   // display name ("Sharpness")
    std::string key;    // parameter key ("inputSharpness")
    int32_t type = 1;   // 1 = float; 0, 3, 4 integer kinds (unused here)
    float value = 0.f;  // keeps the default: filters are adjusted through handles
    int32_t flags = 0;
    float defaultValue = 0.f;
    float maximum = 0.f;
    float minimum = 0.f;
};

// One filter. The catalogue's name for it, which its callers use, though a
// leading underscore and capital are reserved to the implementation.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
struct _AstructAlgorithmItem {
    std::string name;        // display name ("Sharpen")
    std::string filterName;  // "CISharpenLuminance", "CIUnsharpMask"
    std::vector<AUNI_VARIABLE> vectorParam;
};

class CAImageFilterInfo {
public:
    CAImageFilterInfo() { Init(); }
    const std::vector<_AstructAlgorithmItem>& items() const { return m_items; }

private:
    void Init();
    std::vector<_AstructAlgorithmItem> m_items;
};

const CAImageFilterInfo& GetImageFilterInfoInstance();

// Catalogue indices.
constexpr int32_t kFilterSharpenLuminance = 0;
constexpr int32_t kFilterUnsharpMask = 1;

int32_t GetFilterCount();
int32_t GetFilterParamCount(int32_t filterIndex);
// Bound and default of a parameter; 0 for a parameter index out of range or a
// parameter without that value. The filter index must be valid.
float GetFilterParamMax(int32_t filterIndex, int32_t paramIndex);
float GetFilterParamMin(int32_t filterIndex, int32_t paramIndex);
float GetFilterParamDefault(int32_t filterIndex, int32_t paramIndex);

// Filter handles. The image is a premultiplied RGBA picture; a filter works on
// all of it. Parameters start at their defaults.
struct AImageFilter;
using AImageFilterRef = AImageFilter*;
using FilterImage = std::shared_ptr<const RgbaImage>;

// Null for an invalid filter index or an empty image.
AImageFilterRef CreateFilterForImage(FilterImage image, int32_t filterIndex);
// Ignored for a null handle, a parameter index out of range or a non-float parameter.
void ModifyImageFilterParm(AImageFilterRef filter, int32_t paramIndex, float value);
// The filter's output with its current parameters (computed on demand); null for
// a null handle.
FilterImage GetOutImage(AImageFilterRef filter);
void DestroyImageFilter(AImageFilterRef filter);
