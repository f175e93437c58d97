// libQuorCrypto: the plug-in object and the aliases the editor looks for.

#include "quor/frame/plugin.h"
#include "quor/crypto/QuorCryptoApi.h"

namespace Quor::Crypto {
QUOR_DECLARE_PLUGIN_API
} // namespace Quor::Crypto

class QUOR_EXPORT QuorCryptoPlugin : public Quor::Core::frame::Plugin<QuorCryptoPlugin, Quor::Crypto::QuorPluginApi,
                                         &Quor::Crypto::executeJsonRequest> { };

QUOR_EXPORT_PLUGIN(Quor::Crypto::executeJsonRequest, QuorCryptoPlugin)
QUOR_EXPORT_PLUGIN_ALIASES(
    Quor::Crypto::executeJsonRequest, QuorCryptoPlugin, CryptoModuleCppExecFunc, createQuorCrypto)
