#pragma once

#include "quor/templates/search_filter.h"
#include "quor/templates/template_unit.h"

namespace Quor::DocumentTemplate::Providers {

// Where templates come from.
class IDataProvider {
public:
    virtual ~IDataProvider() = default;
    // Fills `root` (an empty node) with the templates that pass `filter`.
    virtual bool getAllTemplates(TemplateUnitList& root, const SearchFilter& filter, bool imageAsBase64) = 0;
    virtual bool connected() = 0;
    virtual bool update() = 0;
};

} // namespace Quor::DocumentTemplate::Providers
