/*
 * Keeps one constant table of filters and their parameters, and runs those filters on a picture
 * through handles. Creating a handle checks the index against the table and copies the defaults;
 * changing a value drops the cached result, and the next request for output recomputes it from the
 * untouched input. Table order matters throughout, because filters and their values are looked up
 * by position.
 */
#include "AImageFilter.h"

#include "Sharpen.h"

namespace {

// The arguments run default, maximum, minimum, all of one type, so a swapped pair would compile
// unnoticed.
AUNI_VARIABLE floatParam(const char* name, const char* key, float def, float max, float min) {
    AUNI_VARIABLE v;
    v.name = name;
    v.key = key;
    v.type = 1;
    v.value = def;
    v.flags = AUNI_VARIABLE::HasDefault | AUNI_VARIABLE::HasMaximum | AUNI_VARIABLE::HasMinimum;
    v.defaultValue = def;
    v.maximum = max;
    v.minimum = min;
    return v;
}

// Negative indices are rejected before the cast to size_t, which would turn them into huge values.
// The pointer refers into the constant table, so it stays valid after return.
const AUNI_VARIABLE* param(int32_t filterIndex, int32_t paramIndex) {
    const auto& items = GetImageFilterInfoInstance().items();
    if (filterIndex < 0 || size_t(filterIndex) >= items.size())
        return nullptr;
    const auto& params = items[size_t(filterIndex)].vectorParam;
    if (paramIndex < 0 || size_t(paramIndex) >= params.size())
        return nullptr;
    return &params[size_t(paramIndex)];
}

}  // namespace

void CAImageFilterInfo::Init() {
    // Row order must match kFilterSharpenLuminance and kFilterUnsharpMask, and parameter order
    // must match the values[0] and values[1] that GetOutImage passes on.
    m_items = {
        {"Sharpen",
         "CISharpenLuminance",
         {floatParam("Sharpness", "inputSharpness", 0.3f, 4.0f, 0.f)}},
        {"Unsharp Mask",
         "CIUnsharpMask",
         {floatParam("Radius", "inputRadius", 2.0f, 50.0f, 0.f),
          floatParam("Intensity", "inputIntensity", 0.3f, 3.0f, 0.f)}},
    };
}

// Built on first use, so static initialisers elsewhere may already read it.
const CAImageFilterInfo& GetImageFilterInfoInstance() {
    static const CAImageFilterInfo s_ImageFilterInfo;
    return s_ImageFilterInfo;
}

int32_t GetFilterCount() {
    return int32_t(GetImageFilterInfoInstance().items().size());
}

int32_t GetFilterParamCount(int32_t filterIndex) {
    const auto& items = GetImageFilterInfoInstance().items();
    if (filterIndex < 0 || size_t(filterIndex) >= items.size())
        return 0;
    return int32_t(items[size_t(filterIndex)].vectorParam.size());
}

float GetFilterParamMax(int32_t f, int32_t p) {
    const AUNI_VARIABLE* v = param(f, p);
    return v && v->type == 1 && (v->flags & AUNI_VARIABLE::HasMaximum) ? v->maximum : 0.f;
}

float GetFilterParamMin(int32_t f, int32_t p) {
    const AUNI_VARIABLE* v = param(f, p);
    // Both filters have real minimums of 0, so a zero result does not by itself reveal a bad
    // index.
    return v && v->type == 1 && (v->flags & AUNI_VARIABLE::HasMinimum) ? v->minimum : 0.f;
}

float GetFilterParamDefault(int32_t f, int32_t p) {
    const AUNI_VARIABLE* v = param(f, p);
    return v && v->type == 1 && (v->flags & AUNI_VARIABLE::HasDefault) ? v->defaultValue : 0.f;
}

struct AImageFilter {
    int32_t index = 0;
    FilterImage input;
    std::vector<float> values;
    FilterImage output;  // null until asked for, dropped when a parameter changes
};

AImageFilterRef CreateFilterForImage(FilterImage image, int32_t filterIndex) {
    // A parameter count of 0 also stands for an invalid index, so this test guards the table
    // access below. The caller owns the returned handle and releases it with DestroyImageFilter.
    if (!image || image->empty() || GetFilterParamCount(filterIndex) == 0)
        return nullptr;
    auto* filter = new AImageFilter;
    filter->index = filterIndex;
    filter->input = std::move(image);
    for (const AUNI_VARIABLE& v :
         GetImageFilterInfoInstance().items()[size_t(filterIndex)].vectorParam)
        filter->values.push_back(v.defaultValue);
    return filter;
}

void ModifyImageFilterParm(AImageFilterRef filter, int32_t paramIndex, float value) {
    if (!filter || paramIndex < 0 || size_t(paramIndex) >= filter->values.size())
        return;
    // The lookup cannot be null here: the handle's index was checked at creation, and its values
    // match the table's parameters one for one.
    if (param(filter->index, paramIndex)->type != 1)
        return;
    // The value is stored as given, without applying the catalogue's range.
    filter->values[size_t(paramIndex)] = value;
    filter->output.reset();
}

FilterImage GetOutImage(AImageFilterRef filter) {
    if (!filter)
        return nullptr;
    if (!filter->output) {
        // The filters work in place, so they get a copy; the shared input stays intact and each
        // recomputation starts from it rather than from an earlier result.
        auto out = std::make_shared<RgbaImage>(*filter->input);
        const PixelRect all{0, 0, out->width, out->height};
        if (filter->index == kFilterSharpenLuminance)
            sharpenLuminance(out->pixels.data(), out->width, out->height, all, filter->values[0]);
        else
            unsharpMask(out->pixels.data(), out->width, out->height, all, filter->values[0],
                        filter->values[1]);
        filter->output = std::move(out);
    }
    // The caller shares ownership, so a picture already handed out outlives a later parameter
    // change or the handle itself.
    return filter->output;
}

void DestroyImageFilter(AImageFilterRef filter) {
    delete filter;
}
