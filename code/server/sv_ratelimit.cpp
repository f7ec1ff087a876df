// Leaky buckets that bound how often the server answers one source address, and how often
// it answers at all: a queried server must not become a reflector that multiplies a forged
// sender's traffic, and an outsider must not be able to lock others out.
#include <cstring>

#include "server/sv_local.h"

namespace {

constexpr int PROBE_LENGTH = 8;  // buckets one address may live in

// The bytes that tell two sources apart: the address family and the address without port.
uint32_t HashSource(const netaddress_t& address) {
  uint32_t hash = 2166136261u ^ static_cast<uint32_t>(address.addrType);
  const uint8_t* bytes = address.addrType == ADDR_IPV6 ? address.ipv6 : address.ipv4;
  const int length = address.addrType == ADDR_IPV6 ? 16 : 4;
  for (int i = 0; i < length; i++) {
    hash = (hash ^ bytes[i]) * 16777619u;
  }
  return hash ^ (hash >> 15);
}

bool SameSource(const netaddress_t& a, const netaddress_t& b) {
  if (a.addrType != b.addrType) {
    return false;
  }
  if (a.addrType == ADDR_IPV6) {
    return !memcmp(a.ipv6, b.ipv6, sizeof(a.ipv6));
  }
  return !memcmp(a.ipv4, b.ipv4, sizeof(a.ipv4));
}

// Refills a bucket for the time passed since it was last looked at; a clock that went back
// (a new server, a test) counts as no time passed.
void Refill(ratebucket_t* bucket, const ratelimit_t* limit, int now) {
  if (limit->perTokenMsec <= 0) {
    bucket->tokens = limit->capacity;
    bucket->updatedTime = now;
    return;
  }
  const int64_t elapsed = static_cast<int64_t>(now) - bucket->updatedTime;
  if (elapsed <= 0) {
    if (elapsed < 0) {
      bucket->updatedTime = now;
    }
    return;
  }
  const int64_t gained = elapsed / limit->perTokenMsec;
  if (gained <= 0) {
    return;
  }
  const int64_t tokens = bucket->tokens + gained;
  if (tokens >= limit->capacity) {
    bucket->tokens = limit->capacity;
    bucket->updatedTime = now;
  } else {
    bucket->tokens = static_cast<int32_t>(tokens);
    bucket->updatedTime += static_cast<int32_t>(gained * limit->perTokenMsec);
  }
}

bool Take(ratebucket_t* bucket, const ratelimit_t* limit, int now) {
  Refill(bucket, limit, now);
  if (bucket->tokens <= 0) {
    return false;
  }
  bucket->tokens--;
  return true;
}

}  // namespace

void SV_RateLimitInit(ratelimit_t* limit, int capacity, int perTokenMsec) {
  memset(limit, 0, sizeof(*limit));
  limit->capacity = capacity < 1 ? 1 : capacity;
  limit->perTokenMsec = perTokenMsec;
}

void SV_RateLimitSet(ratelimit_t* limit, int capacity, int perTokenMsec) {
  limit->capacity = capacity < 1 ? 1 : capacity;
  limit->perTokenMsec = perTokenMsec;
}

bool SV_RateLimitTotal(ratelimit_t* limit, int now) {
  if (!limit->total.used) {
    limit->total.used = 1;
    limit->total.tokens = limit->capacity;
    limit->total.updatedTime = now;
  }
  return Take(&limit->total, limit, now);
}

bool SV_RateLimitSource(ratelimit_t* limit, const netaddress_t& source, int now) {
  const uint32_t start = HashSource(source);
  ratebucket_t* victim = nullptr;
  for (int probe = 0; probe < PROBE_LENGTH; probe++) {
    ratebucket_t* bucket = &limit->buckets[(start + static_cast<uint32_t>(probe)) & (RATE_BUCKETS - 1)];
    if (bucket->used && SameSource(bucket->address, source)) {
      return Take(bucket, limit, now);
    }
    // An empty bucket, else the one least recently refilled: a bucket that has had time to
    // fill up again is no loss, as a new source starts full anyway.
    if (!victim || (victim->used && (!bucket->used || bucket->updatedTime - victim->updatedTime < 0))) {
      victim = bucket;
    }
  }
  victim->used = 1;
  victim->address = source;
  victim->tokens = limit->capacity;
  victim->updatedTime = now;
  return Take(victim, limit, now);
}
