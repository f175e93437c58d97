#include "quor/crypto/cp/IVerify.h"

namespace Quor::Crypto {

const char* const IVerify::UnreadableData = "tr{Не удалось прочитать файл}";

VerifySignResultPtr IVerify::verifyDetachedStream(const std::vector<unsigned char>& signature, const DataSource& source)
{
    std::vector<unsigned char> data;
    DataPiece part;
    while (source(part)) {
        if (part.size == 0)
            return verifyDetachedSign(signature, data);
        data.insert(data.end(), part.data, part.data + part.size);
    }
    // Nothing verified: the signature over no data names its signers, none
    // of them verified, and the certificates it carries.
    VerifySignResultPtr result = verifyDetachedSign(signature, {});
    if (!result)
        result = std::make_shared<ResultWithSigners>();
    if (result->signInfoList) {
        for (SignInfoPtr& signer : *result->signInfoList) {
            if (signer && signer->verified) {
                signer = std::make_shared<SignInfo>(*signer);
                signer->verified = false;
            }
        }
    }
    result->errors.assign(1, UnreadableData);
    return result;
}

} // namespace Quor::Crypto
