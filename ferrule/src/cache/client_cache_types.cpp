#include "ferrule/src/cache/client_cache_types.h"

#include "ferrule/src/cache/portable_cache_impl.h"

namespace ferrule::cache {

using ferrule::ferrobase::binary::Jid;

template class PortableCache<SentMessageKey, SentPayload>;
template class PortableCache<std::string, RetryCount>;
template class PortableCache<std::string, MessageMark>;
template class PortableCache<std::string, std::shared_ptr<const RetryRecord>>;
template class PortableCache<MessageRef, Seen>;
template class PortableCache<std::string, std::shared_ptr<PeerDataRequest>>;
template class PortableCache<std::string, std::shared_ptr<ChatQueue>>;
template class PortableCache<Jid, std::shared_ptr<const DirectDeviceEntry>>;

ferrule::ferrobase::support::Task<std::optional<SentPayload>> find_sent_message(const SentMessageCache& cache,
                                                                                const SentMessageKey& key) {
  co_return co_await cache.get(key);
}

}  // namespace ferrule::cache
