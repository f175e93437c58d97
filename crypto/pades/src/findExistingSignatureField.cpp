#include "quor/crypto/pades/Watermark.h"

namespace Quor::Crypto {

using namespace PoDoFo;

namespace {

// Calls `visit(field, title)` for the form's fields in order, until it
// returns false. A field that is not a dictionary is the library's type
// error.
template <class Visit>
void forEachField(PdfAcroForm* form, Visit&& visit)
{
    if (!form || !form->GetObject())
        return;
    PdfObject* formObject = form->GetObject();
    PdfVecObjects* objects = formObject->GetOwner();
    PdfObject* fields = formObject->GetDictionary().GetKey("Fields");
    if (!fields || !objects)
        return;
    if (fields->IsReference()) {
        fields = objects->GetObject(fields->GetReference());
        if (!fields)
            return;
    }
    if (!fields->IsArray())
        return;
    for (PdfObject& item : fields->GetArray()) {
        if (!item.IsReference())
            continue;
        PdfObject* field = objects->GetObject(item.GetReference());
        if (!field)
            continue;
        const PdfObject* title = field->GetDictionary().GetKey("T");
        if (title && !visit(field, title->GetString().GetStringUtf8()))
            return;
    }
}

// Whether the field (or the parent it inherits its type from) is a
// signature field.
bool isSignatureField(PdfObject* field)
{
    const PdfObject* type = field->GetDictionary().GetKey("FT");
    if (!type) {
        const PdfObject* parent = field->GetDictionary().GetKey("Parent");
        if (!parent || !parent->IsReference())
            return false;
        const PdfObject* parentField = field->GetOwner()->GetObject(parent->GetReference());
        type = parentField && parentField->IsDictionary() ? parentField->GetDictionary().GetKey("FT") : nullptr;
        if (!type)
            return false;
    }
    return type->GetName() == PdfName("Sig");
}

} // namespace

PdfObject* findExistingSignatureField(PdfAcroForm* form, const PdfString& name)
{
    const std::string wanted = name.GetStringUtf8();
    PdfObject* found = nullptr;
    forEachField(form, [&](PdfObject* field, const std::string& title) {
        if (title != wanted)
            return true;
        found = isSignatureField(field) ? field : nullptr;
        return false;
    });
    return found;
}

std::unordered_set<std::string> signatureFieldNames(PdfAcroForm* form)
{
    std::unordered_set<std::string> seen, names;
    forEachField(form, [&](PdfObject* field, const std::string& title) {
        // The first field of a name decides, as findExistingSignatureField
        // finds it.
        if (seen.insert(title).second && isSignatureField(field))
            names.insert(title);
        return true;
    });
    return names;
}

} // namespace Quor::Crypto
