#pragma once
// The six result lists of the open picture: the fine, coarse and combined
// results of the last preview and of the last full-image run. Each list holds
// at most the newest result of its type. Main thread only.

#include "ProgressCallback.h"

#include <memory>
#include <vector>

// A delivered result as the lists keep it: immutable, shared with whoever shows
// or saves it.
using ResultRef = std::shared_ptr<const ParameterObject>;
using ResultList = std::vector<ResultRef>;

class ResultLists {
public:
    void clearPreview();    // the three preview lists
    void clearFullImage();  // the three full-image lists
    // Files a result by its resultType (0..5): the list is emptied, then the
    // result appended. False (nothing filed) for a null result or another type.
    bool file(const ResultRef& result);
    // The list of a result type (0..5); an empty list for other values.
    const ResultList& list(int resultType) const;
    // Last entry of that list, or null.
    ResultRef last(int resultType) const;

private:
    ResultList* listFor(int resultType);

    ResultList m_pBM3DResultImageArray;
    ResultList m_pBilateralResultImageArray;
    ResultList m_pResultImageArray;
    ResultList m_pFullImageBM3DResultArray;
    ResultList m_pFullImageBilateralResultArray;
    ResultList m_pFullImageResultArray;
};
