#include "quor/crypto/pades/Watermark.h"

namespace Quor::Crypto {

using namespace PoDoFo;

PdfObject* findExistingSignatureField(PdfAcroForm* form, const PdfString& name)
{
    if (!form || !form->GetObject())
        return nullptr;
    PdfObject* formObject = form->GetObject();
    PdfVecObjects* objects = formObject->GetOwner();
    PdfObject* fields = formObject->GetDictionary().GetKey("Fields");
    if (!fields)
        return nullptr;
    if (fields->IsReference()) {
        fields = objects ? objects->GetObject(fields->GetReference()) : nullptr;
        if (!fields)
            return nullptr;
    }
    if (!fields->IsArray())
        return nullptr;

    const std::string wanted = name.GetStringUtf8();
    for (PdfObject& item : fields->GetArray()) {
        if (!item.IsReference() || !objects)
            continue;
        PdfObject* field = objects->GetObject(item.GetReference());
        if (!field)
            continue;
        PdfDictionary& dict = field->GetDictionary(); // a type error when it is not a dictionary
        const PdfObject* title = dict.GetKey("T");
        if (!title || title->GetString().GetStringUtf8() != wanted)
            continue;

        const PdfObject* type = dict.GetKey("FT");
        if (!type) {
            const PdfObject* parent = dict.GetKey("Parent");
            if (!parent || !parent->IsReference())
                return nullptr;
            const PdfObject* parentField = objects->GetObject(parent->GetReference());
            type = parentField && parentField->IsDictionary() ? parentField->GetDictionary().GetKey("FT") : nullptr;
            if (!type)
                return nullptr;
        }
        return type->GetName() == PdfName("Sig") ? field : nullptr;
    }
    return nullptr;
}

} // namespace Quor::Crypto
