-- Orvane Agent: signed self-updates.
--
--   * public.releases holds one current release per platform, as the release tool signed it
--     (tools/release/README.md). Row-level security is on and no role but the table's owner
--     has any right on it: only the functions below read or write it.
--   * release_publish(p_release) replaces a platform's release; it is for `service_role` only
--     (the publisher's key), never for `anon` or signed-in users.
--   * machine_release_latest(p_token, p_platform, p_version) is the agent's eighth procedure:
--     a linked PC asks for the release above its own version. The back end does not vouch for
--     a release: the agent runs nothing whose signature does not verify with the key built
--     into it, so a forged row can at worst be refused.

create table if not exists public.releases (
  platform text primary key,
  version text not null,
  url text not null,
  size bigint not null,
  sha256 text not null,
  signature text not null,
  published_at timestamptz not null
);
alter table public.releases enable row level security;
revoke all on table public.releases from public, anon, authenticated, service_role;

-- The four numbers of a version ("1.2" is 1.2.0.0) and whether a pre-release tag follows; null
-- when the text is not a version.
create or replace function orvane_private.version_key(v text, out numbers integer[], out tagged boolean)
language plpgsql immutable set search_path = '' as $$
declare
  m text[];
begin
  m := pg_catalog.regexp_match(v, '^([0-9]{1,9}(?:\.[0-9]{1,9}){0,3})(-[0-9A-Za-z.-]{1,64})?$');
  if m is null then
    return;
  end if;
  numbers := pg_catalog.string_to_array(m[1], '.')::integer[];
  while pg_catalog.cardinality(numbers) < 4 loop
    numbers := numbers || 0;
  end loop;
  tagged := m[2] is not null;
end
$$;

create or replace function public.release_publish(p_release json)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  r json := p_release;
  k record;
begin
  perform orvane_private.check_shape('p_release', p_release, 'object', 16384);
  if pg_catalog.json_typeof(r->'platform') is distinct from 'string'
     or (r->>'platform') !~ '^[a-z0-9-]{1,32}$' then
    perform orvane_private.bad('the platform is not a short name of a-z, 0-9 and -');
  end if;
  k := orvane_private.version_key(r->>'version');
  if pg_catalog.json_typeof(r->'version') is distinct from 'string' or k.numbers is null or k.tagged then
    perform orvane_private.bad('the version is not one to four dot-separated numbers');
  end if;
  if pg_catalog.json_typeof(r->'url') is distinct from 'string'
     or pg_catalog.octet_length(r->>'url') > 2048
     or (r->>'url') !~ '^https?://[^[:space:][:cntrl:]/?#]+[^[:space:][:cntrl:]]*$' then
    perform orvane_private.bad('the address is not an http or https address');
  end if;
  if pg_catalog.json_typeof(r->'size') is distinct from 'number'
     or (r->>'size') !~ '^[0-9]{1,9}$'
     or (r->>'size')::bigint not between 1 and 67108864 then
    perform orvane_private.bad('the size is not between 1 byte and 64 MiB');
  end if;
  if pg_catalog.json_typeof(r->'sha256') is distinct from 'string' or (r->>'sha256') !~ '^[0-9a-f]{64}$' then
    perform orvane_private.bad('the SHA-256 is not 64 lower-case hex digits');
  end if;
  if pg_catalog.json_typeof(r->'signature') is distinct from 'string'
     or (r->>'signature') !~ '^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$'
     or (r->>'signature') = '' then
    perform orvane_private.bad('the signature is not Base64');
  end if;
  insert into public.releases (platform, version, url, size, sha256, signature, published_at)
  values (r->>'platform', r->>'version', r->>'url', (r->>'size')::bigint, r->>'sha256',
          r->>'signature', orvane_private.at(orvane_private.now_ms()))
  on conflict (platform) do update set version = excluded.version, url = excluded.url,
    size = excluded.size, sha256 = excluded.sha256, signature = excluded.signature,
    published_at = excluded.published_at;
  return pg_catalog.json_build_object('platform', r->>'platform', 'version', r->>'version');
end
$$;

create or replace function public.machine_release_latest(p_token text, p_platform text, p_version text)
returns json language plpgsql stable security definer set search_path = '' as $$
declare
  mine record;
  theirs record;
  rel public.releases;
begin
  perform orvane_private.check_text('p_token', p_token, 256);
  perform orvane_private.check_text('p_platform', p_platform, 256);
  perform orvane_private.check_text('p_version', p_version, 256);
  mine := orvane_private.version_key(p_version);
  if mine.numbers is null then
    perform orvane_private.bad('parameter "p_version" is not a version');
  end if;
  if orvane_private.linked_machine(p_token) is null then
    return pg_catalog.json_build_object('status', 'unknown');
  end if;
  select * into rel from public.releases x where x.platform = p_platform;
  if found then
    theirs := orvane_private.version_key(rel.version);
    -- A tagged build (1.2.0-dev) is below the release of the same numbers.
    if theirs.numbers > mine.numbers or (theirs.numbers = mine.numbers and mine.tagged) then
      return pg_catalog.json_build_object('status', 'ok', 'release', pg_catalog.json_build_object(
        'platform', rel.platform, 'version', rel.version, 'url', rel.url, 'size', rel.size,
        'sha256', rel.sha256, 'signature', rel.signature));
    end if;
  end if;
  return pg_catalog.json_build_object('status', 'none');
end
$$;

revoke all on function orvane_private.version_key(text) from public, anon, authenticated, service_role;
revoke all on function public.machine_release_latest(text, text, text) from public, authenticated, service_role;
grant execute on function public.machine_release_latest(text, text, text) to anon;
revoke all on function public.release_publish(json) from public, anon, authenticated;
grant execute on function public.release_publish(json) to service_role;
