/*
 * Keeps the newest result of each type in its own list. The public methods that take a type go
 * through listFor, which gives null for an unknown type; file turns that into false, list into an
 * empty list and last into a null result.
 */
#include "ResultLists.h"

void ResultLists::clearPreview() {
    m_pBM3DResultImageArray.clear();
    m_pBilateralResultImageArray.clear();
    m_pResultImageArray.clear();
}

void ResultLists::clearFullImage() {
    m_pFullImageBM3DResultArray.clear();
    m_pFullImageBilateralResultArray.clear();
    m_pFullImageResultArray.clear();
}

ResultList* ResultLists::listFor(int type) {
    switch (type) {
    case ResultPreviewFine:
        return &m_pBM3DResultImageArray;
    case ResultPreviewCoarse:
        return &m_pBilateralResultImageArray;
    case ResultPreviewCombined:
        return &m_pResultImageArray;
    case ResultFullFine:
        return &m_pFullImageBM3DResultArray;
    case ResultFullCoarse:
        return &m_pFullImageBilateralResultArray;
    case ResultFullCombined:
        return &m_pFullImageResultArray;
    default:
        return nullptr;
    }
}

bool ResultLists::file(const ResultRef& result) {
    ResultList* list = result ? listFor(result->resultType) : nullptr;
    if (!list)
        return false;
    list->clear();
    list->push_back(result);
    return true;
}

const ResultList& ResultLists::list(int type) const {
    // Static because a reference to it is returned and has to outlive the call.
    static const ResultList empty;
    // The cast only lets the const method reuse listFor's switch; the list is not modified through
    // it.
    const ResultList* l = const_cast<ResultLists*>(this)->listFor(type);
    return l ? *l : empty;
}

ResultRef ResultLists::last(int type) const {
    const ResultList& l = list(type);
    return l.empty() ? nullptr : l.back();
}
