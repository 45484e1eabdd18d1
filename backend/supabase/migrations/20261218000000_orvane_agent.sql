-- Orvane Agent: what the hosted project holds for the PCs and the dashboard.
--
-- Who may do what
--   * The agent calls seven procedures with the project's publishable key, so as `anon`. They
--     are `security definer` with an empty search_path, executable by `anon` only, and check
--     every parameter themselves: a PC proves itself only by its device code, which is stored
--     as its SHA-256 and never kept in the clear.
--   * Every table has row-level security on and no policy for `anon`; `anon` has no table
--     rights at all. Signed-in users (`authenticated`) may read the rows of their own machines,
--     and act through the dashboard_* functions, which take the owner from `auth.uid()`: no
--     user can see, name, command or remove another's machine.
--   * User codes use letters and digits a person cannot mix up, expire after ten minutes, and
--     a user gets ten wrong confirmations per ten minutes.
--
-- The live channel
--   Live mouse-and-keyboard sessions run over a public Realtime broadcast channel, which anyone
--   holding the publishable key can join; neither the channel nor its random name protects
--   anything. The agent makes a fresh 32-byte key per session and hands it out only as the
--   result of the "remote_session_start" command, which lands in public.machine_commands and
--   is readable only by the machine's owner (dashboard_command and the owner-only policy).
--   Every input message must carry an HMAC-SHA256 over the channel name, a counter and the
--   message, keyed with that session key, and a counter above the last one accepted; the agent
--   drops anything else. A stranger on the channel sees the messages (they are signed, not
--   encrypted) but can neither forge input nor replay it, and the session ends after 30
--   minutes, or 5 idle ones.
--
-- The procedures answer JSON objects with a "status"; a bad parameter raises SQLSTATE 22023
-- with a message naming it, which PostgREST returns as HTTP 400.

create schema if not exists orvane_private;
revoke all on schema orvane_private from public;

-- Tables ------------------------------------------------------------------------------------

create table if not exists public.machines (
  id uuid primary key default gen_random_uuid(),
  -- A user's machines go with the account.
  owner_id uuid references auth.users (id) on delete cascade,
  token_hash text not null unique check (token_hash ~ '^[0-9a-f]{64}$'),
  proposed_name text not null default '',
  name text not null default '',
  linked boolean not null default false,
  agent_version text not null default '',
  created_at timestamptz not null,
  seq bigserial,
  last_report_at timestamptz,
  sample json,
  specs json,
  -- Samples in its history since it was last trimmed.
  kept_samples integer not null default 0
);
create index if not exists machines_by_owner on public.machines (owner_id);

create table if not exists public.machine_pairing_codes (
  machine_id uuid primary key references public.machines (id) on delete cascade,
  user_code text not null unique check (user_code ~ '^[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{8}$'),
  expires_at timestamptz not null
);
-- Machines whose code ran out unconfirmed are found by it and removed.
create index if not exists machine_pairing_codes_by_expiry on public.machine_pairing_codes (expires_at);

-- The newest samples of each machine; older ones are removed as new ones come.
create table if not exists public.machine_samples (
  id bigserial primary key,
  machine_id uuid not null references public.machines (id) on delete cascade,
  at timestamptz not null,
  sample json not null
);
create index if not exists machine_samples_by_machine on public.machine_samples (machine_id, at, id);

-- The projects of the last report, in its order.
create table if not exists public.machine_projects (
  machine_id uuid not null references public.machines (id) on delete cascade,
  position integer not null,
  project json not null,
  primary key (machine_id, position)
);
create table if not exists public.play_sessions (
  machine_id uuid not null references public.machines (id) on delete cascade,
  id text not null,
  seq bigserial,
  session json not null,
  primary key (machine_id, id)
);

create table if not exists public.machine_commands (
  seq bigserial primary key,
  id uuid not null unique default gen_random_uuid(),
  machine_id uuid not null references public.machines (id) on delete cascade,
  kind text not null check (kind <> ''),
  args json not null,
  state text not null default 'queued' check (state in ('queued', 'taken', 'finished')),
  ok boolean,
  result json,
  created_at timestamptz not null,
  taken_at timestamptz
);
create index if not exists machine_commands_by_machine on public.machine_commands (machine_id, state, seq);

-- The intervals the agent is told (0 lets it use its own default); absent: the usual ones.
create table if not exists public.agent_settings (
  name text primary key check (name in ('report_interval', 'repos_interval', 'commands_interval')),
  value integer not null check (value between 0 and 86400)
);

create table if not exists orvane_private.confirm_failures (
  user_id uuid not null,
  at timestamptz not null
);
create index if not exists confirm_failures_by_user on orvane_private.confirm_failures (user_id, at);

do $$
declare t text;
begin
  foreach t in array array['machines', 'machine_pairing_codes', 'machine_samples', 'machine_projects',
                           'play_sessions', 'machine_commands',
                           'agent_settings']
  loop
    execute format('alter table public.%I enable row level security', t);
    execute format('revoke all on table public.%I from public, anon, authenticated', t);
  end loop;
  -- Only this schema's own sequences: others in the project keep the rights their owner gave.
  for t in select pg_catalog.pg_get_serial_sequence(x.tab, x.col)
           from (values ('public.machines', 'seq'), ('public.machine_samples', 'id'),
                        ('public.play_sessions', 'seq'), ('public.machine_commands', 'seq')) x(tab, col)
  loop
    execute format('revoke all on sequence %s from public, anon, authenticated', t);
  end loop;
end
$$;

-- Signed-in users read the rows of their own machines; nobody writes tables directly.
grant select on public.machines, public.machine_samples, public.machine_projects,
  public.play_sessions, public.machine_commands to authenticated;

drop policy if exists "owners read their machines" on public.machines;
create policy "owners read their machines" on public.machines for select to authenticated
  using (owner_id = (select auth.uid()));
drop policy if exists "owners read their samples" on public.machine_samples;
create policy "owners read their samples" on public.machine_samples for select to authenticated
  using (exists (select 1 from public.machines m where m.id = machine_id and m.owner_id = (select auth.uid())));
drop policy if exists "owners read their projects" on public.machine_projects;
create policy "owners read their projects" on public.machine_projects for select to authenticated
  using (exists (select 1 from public.machines m where m.id = machine_id and m.owner_id = (select auth.uid())));
drop policy if exists "owners read their sessions" on public.play_sessions;
create policy "owners read their sessions" on public.play_sessions for select to authenticated
  using (exists (select 1 from public.machines m where m.id = machine_id and m.owner_id = (select auth.uid())));
drop policy if exists "owners read their commands" on public.machine_commands;
create policy "owners read their commands" on public.machine_commands for select to authenticated
  using (exists (select 1 from public.machines m where m.id = machine_id and m.owner_id = (select auth.uid())));

-- Helpers (not callable by the API roles) ----------------------------------------------------

-- The helpers are PL/pgSQL, which keeps its plans: a SQL function with its own search_path is
-- planned anew on every call, and the agent's reports call them thousands of times a second.

-- The server's clock; one place, so that tests can move it.
create or replace function orvane_private.now_ms() returns bigint
language plpgsql stable set search_path = '' as $$
begin
  return (extract(epoch from pg_catalog.now()) * 1000)::bigint;
end
$$;

create or replace function orvane_private.at(ms bigint) returns timestamptz
language plpgsql immutable set search_path = '' as $$
begin
  return 'epoch'::timestamptz + ms * interval '1 millisecond';
end
$$;

create or replace function orvane_private.ms(t timestamptz) returns bigint
language plpgsql immutable set search_path = '' as $$
begin
  return (extract(epoch from t) * 1000)::bigint;
end
$$;

-- "2024-05-01T12:00:00.123Z"
create or replace function orvane_private.format_time(t timestamptz) returns text
language sql immutable set search_path = '' as $$
  select pg_catalog.to_char(t at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
$$;

create or replace function orvane_private.token_hash(token text) returns text
language plpgsql immutable set search_path = '' as $$
begin
  return pg_catalog.encode(pg_catalog.sha256(pg_catalog.convert_to(token, 'UTF8')), 'hex');
end
$$;

create or replace function orvane_private.bad(message text) returns void
language plpgsql set search_path = '' as $$
begin
  raise exception using errcode = '22023', message = message;
end
$$;

-- Parameters are bounded to a few times the largest record the agent sends, and checked in
-- two steps: what costs nothing (presence, type, size) before the caller's token is looked at,
-- the nesting only after, so a stranger cannot make the database work.
create or replace function orvane_private.check_text(name text, v text, max_bytes integer) returns void
language plpgsql immutable set search_path = '' as $$
begin
  if v is null then
    perform orvane_private.bad(pg_catalog.format('missing parameter "%s"', name));
  end if;
  if pg_catalog.octet_length(v) > max_bytes then
    perform orvane_private.bad(pg_catalog.format('parameter "%s" is too large', name));
  end if;
end
$$;

create or replace function orvane_private.check_shape(name text, v json, kind text, max_bytes integer)
returns void language plpgsql immutable set search_path = '' as $$
begin
  if v is null then
    perform orvane_private.bad(pg_catalog.format('missing parameter "%s"', name));
  end if;
  -- Before the type: json_typeof would read a whole oversized text.
  if pg_catalog.octet_length(v::text) > max_bytes then
    perform orvane_private.bad(pg_catalog.format('parameter "%s" is too large', name));
  end if;
  if pg_catalog.json_typeof(v) <> kind then
    perform orvane_private.bad(pg_catalog.format('parameter "%s" must be %s', name,
      case kind when 'object' then 'an object' else 'an array' end));
  end if;
end
$$;

-- Whether the JSON text nests deeper than `levels`: the containers at that level are sought
-- once, by the server's own code, and only when there are enough brackets for them at all.
create or replace function orvane_private.nests_deeper(s text, levels integer) returns boolean
language plpgsql immutable set search_path = '' as $$
begin
  return pg_catalog.octet_length(s)
           - pg_catalog.octet_length(pg_catalog.replace(pg_catalog.replace(s, '[', ''), '{', '')) > levels
     and pg_catalog.jsonb_path_exists(s::jsonb,
           pg_catalog.format('strict $.**{%s} ? (@.type() == "array" || @.type() == "object")',
                             levels)::jsonpath);
end
$$;

-- The agent reads 512 levels; the parameter sits one level inside the call's body.
create or replace function orvane_private.check_depth(name text, v json) returns void
language plpgsql immutable set search_path = '' as $$
begin
  if orvane_private.nests_deeper(v::text, 511) then
    perform orvane_private.bad('the body nests more than 512 levels deep');
  end if;
end
$$;

create or replace function orvane_private.setting(setting_name text, fallback integer) returns integer
language plpgsql stable set search_path = '' as $$
begin
  return coalesce((select s.value from public.agent_settings s where s.name = setting_name), fallback);
end
$$;

-- The linked machine of a device code; null for any other token.
create or replace function orvane_private.linked_machine(token text) returns uuid
language plpgsql stable set search_path = '' as $$
begin
  return (select m.id from public.machines m
          where m.token_hash = orvane_private.token_hash(token) and m.linked);
end
$$;

-- Eight characters a person cannot mix up, from a strong random source, unused.
create or replace function orvane_private.fresh_user_code() returns text
language plpgsql volatile set search_path = '' as $$
declare
  alphabet constant text := 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
  code text;
  b bytea;
  i integer;
  c integer;
begin
  for attempt in 1..32 loop
    code := '';
    while pg_catalog.length(code) < 8 loop
      b := pg_catalog.uuid_send(pg_catalog.gen_random_uuid());
      for i in 0..15 loop
        continue when i in (6, 8);  -- the version and variant bits
        c := pg_catalog.get_byte(b, i);
        -- Bytes above the last whole multiple of 31 would favour the first letters.
        continue when c >= 248;
        code := code || pg_catalog.substr(alphabet, c % 31 + 1, 1);
        exit when pg_catalog.length(code) = 8;
      end loop;
    end loop;
    if not exists (select 1 from public.machine_pairing_codes p where p.user_code = code) then
      return code;
    end if;
  end loop;
  raise exception 'no free user code';
end
$$;

-- A command not taken within ten minutes, or taken and not answered within ten, has failed:
-- nothing is handed out twice (a power action must not run twice) nor long after it was asked.
create or replace function orvane_private.stale_result(state text) returns json
language sql immutable set search_path = '' as $$
  select case state
    when 'queued' then pg_catalog.json_build_object('error', 'expired',
      'message', 'the PC did not take the command within ten minutes')
    else pg_catalog.json_build_object('error', 'not_finished',
      'message', 'the PC took the command but did not say within ten minutes how it went')
  end
$$;

create or replace function orvane_private.is_stale(c public.machine_commands, now_ms bigint)
returns boolean language sql immutable set search_path = '' as $$
  select (c.state = 'queued' and c.created_at <= orvane_private.at(now_ms - 600000))
      or (c.state = 'taken' and c.taken_at <= orvane_private.at(now_ms - 600000))
$$;

create or replace function orvane_private.end_stale_commands(mid uuid) returns void
language sql volatile set search_path = '' as $$
  update public.machine_commands c set state = 'finished', ok = false,
    result = orvane_private.stale_result(c.state)
  where c.machine_id = mid and c.state in ('queued', 'taken')
    and orvane_private.is_stale(c, orvane_private.now_ms())
$$;

-- One machine as the dashboard shows it, with "user_code" last while a code waits.
create or replace function orvane_private.machine_json(m public.machines, waiting_code text default null)
returns json language sql stable set search_path = '' as $$
  with f as (
    select case when m.linked then m.name else m.proposed_name end as name,
           orvane_private.format_time(m.last_report_at) as last_report_at,
           coalesce((select pg_catalog.json_agg(p.project order by p.position)
                     from public.machine_projects p where p.machine_id = m.id), '[]'::json) as repos,
           coalesce((select pg_catalog.json_agg(s.session order by s.seq)
                     from public.play_sessions s where s.machine_id = m.id), '[]'::json) as sessions)
  select case when waiting_code is null then
    pg_catalog.json_build_object('machine_id', m.id, 'name', f.name, 'linked', m.linked,
      'last_report_at', f.last_report_at, 'sample', m.sample, 'specs', m.specs, 'repos', f.repos,
      'sessions', f.sessions, 'agent_version', m.agent_version)
  else
    pg_catalog.json_build_object('machine_id', m.id, 'name', f.name, 'linked', m.linked,
      'last_report_at', f.last_report_at, 'sample', m.sample, 'specs', m.specs, 'repos', f.repos,
      'sessions', f.sessions, 'agent_version', m.agent_version, 'user_code', waiting_code)
  end from f
$$;

-- The agent's procedures ---------------------------------------------------------------------

create or replace function public.machine_pair_start(p_device_code text, p_name text, p_specs json,
                                                     p_agent_version text)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  m public.machines;
  existed boolean;
  code text;
  now_ms bigint := orvane_private.now_ms();
begin
  perform orvane_private.check_text('p_device_code', p_device_code, 256);
  perform orvane_private.check_text('p_name', p_name, 1024);
  perform orvane_private.check_shape('p_specs', p_specs, 'object', 65536);
  perform orvane_private.check_text('p_agent_version', p_agent_version, 256);
  if p_device_code = '' then
    perform orvane_private.bad('parameter "p_device_code" must not be empty');
  end if;
  perform orvane_private.check_depth('p_specs', p_specs);

  -- Machines nobody confirmed in time belong to nobody: they go, a batch per call, skipping
  -- any that another call is renewing right now.
  delete from public.machines d where d.id in (
    select k.id from public.machines k join public.machine_pairing_codes p on p.machine_id = k.id
    where p.expires_at <= orvane_private.at(now_ms) and not k.linked
      and k.token_hash <> orvane_private.token_hash(p_device_code)
    order by p.expires_at limit 100
    for update of k skip locked);

  select * into m from public.machines
  where token_hash = orvane_private.token_hash(p_device_code) for update;
  existed := found;
  if existed and m.linked then
    update public.machines set specs = p_specs, agent_version = p_agent_version where id = m.id;
    return pg_catalog.json_build_object('status', 'paired', 'machine_id', m.id, 'name', m.name);
  end if;
  code := orvane_private.fresh_user_code();
  if not existed then
    insert into public.machines (token_hash, proposed_name, agent_version, created_at, specs)
    values (orvane_private.token_hash(p_device_code), p_name, p_agent_version,
            orvane_private.at(now_ms), p_specs)
    returning * into m;
  else
    update public.machines set proposed_name = p_name, specs = p_specs, agent_version = p_agent_version
    where id = m.id;
  end if;
  -- Each call replaces the machine's previous code.
  insert into public.machine_pairing_codes (machine_id, user_code, expires_at)
  values (m.id, code, orvane_private.at(now_ms + 600000))
  on conflict (machine_id) do update set user_code = excluded.user_code, expires_at = excluded.expires_at;
  return pg_catalog.json_build_object('status', 'pending', 'user_code', code, 'expires_in', 600,
                                      'machine_id', m.id);
end
$$;

create or replace function public.machine_pair_poll(p_device_code text)
returns json language plpgsql stable security definer set search_path = '' as $$
declare
  m public.machines;
  p public.machine_pairing_codes;
  left_ms bigint;
begin
  perform orvane_private.check_text('p_device_code', p_device_code, 256);
  select * into m from public.machines where token_hash = orvane_private.token_hash(p_device_code);
  -- A device code never seen (or whose machine was removed) starts over too.
  if not found then
    return pg_catalog.json_build_object('status', 'expired');
  end if;
  if m.linked then
    return pg_catalog.json_build_object('status', 'paired', 'machine_id', m.id, 'name', m.name);
  end if;
  select * into p from public.machine_pairing_codes where machine_id = m.id;
  left_ms := orvane_private.ms(p.expires_at) - orvane_private.now_ms();
  if p.user_code is null or left_ms <= 0 then
    return pg_catalog.json_build_object('status', 'expired', 'machine_id', m.id);
  end if;
  return pg_catalog.json_build_object('status', 'pending', 'user_code', p.user_code,
                                      'expires_in', (left_ms + 999) / 1000, 'machine_id', m.id);
end
$$;

create or replace function public.machine_report(p_token text, p_sample json, p_specs json default null,
                                                 p_agent_version text default null)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  mid uuid;
  at_now timestamptz := orvane_private.at(orvane_private.now_ms());
  kept integer;
begin
  perform orvane_private.check_text('p_token', p_token, 256);
  perform orvane_private.check_shape('p_sample', p_sample, 'object', 65536);
  if p_specs is not null then
    perform orvane_private.check_shape('p_specs', p_specs, 'object', 65536);
  end if;
  if p_agent_version is not null then
    perform orvane_private.check_text('p_agent_version', p_agent_version, 256);
  end if;
  -- The token is looked up by the update itself, one index search per report; nothing else
  -- happens for an unknown one, and a value refused below takes the update back with it.
  update public.machines m set last_report_at = at_now, sample = p_sample,
    specs = coalesce(p_specs, m.specs),
    agent_version = coalesce(nullif(p_agent_version, ''), m.agent_version),
    kept_samples = m.kept_samples + 1
  where m.token_hash = orvane_private.token_hash(p_token) and m.linked
  returning m.id, m.kept_samples into mid, kept;
  if mid is null then
    return pg_catalog.json_build_object('status', 'unknown');
  end if;
  perform orvane_private.check_depth('p_sample', p_sample);
  if p_specs is not null then
    perform orvane_private.check_depth('p_specs', p_specs);
  end if;
  insert into public.machine_samples (machine_id, at, sample) values (mid, at_now, p_sample);
  -- The newest 360 samples are kept. Older ones go a few dozen at a time rather than one on
  -- every report; readers see the newest 360 only.
  if kept > 396 then
    delete from public.machine_samples s where s.machine_id = mid and (s.at, s.id) < (
      select k.at, k.id from public.machine_samples k where k.machine_id = mid
      order by k.at desc, k.id desc offset 359 limit 1);
    update public.machines m set kept_samples = 360 where m.id = mid;
  end if;
  return pg_catalog.json_build_object('status', 'ok', 'interval', orvane_private.setting('report_interval', 10));
end
$$;

create or replace function public.machine_repos_report(p_token text, p_repos json)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  mid uuid;
begin
  perform orvane_private.check_text('p_token', p_token, 256);
  -- The agent keeps a report within 256 KiB.
  perform orvane_private.check_shape('p_repos', p_repos, 'array', 1048576);
  mid := orvane_private.linked_machine(p_token);
  if mid is null then
    return pg_catalog.json_build_object('status', 'unknown');
  end if;
  perform orvane_private.check_depth('p_repos', p_repos);
  -- Each report is the whole list, so it replaces the last one.
  delete from public.machine_projects p where p.machine_id = mid;
  insert into public.machine_projects (machine_id, position, project)
  select mid, e.n, e.v from pg_catalog.json_array_elements(p_repos) with ordinality as e(v, n);
  return pg_catalog.json_build_object('status', 'ok', 'interval', orvane_private.setting('repos_interval', 600));
end
$$;

create or replace function public.machine_game_sessions_report(p_token text, p_sessions json)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  mid uuid;
begin
  perform orvane_private.check_text('p_token', p_token, 256);
  perform orvane_private.check_shape('p_sessions', p_sessions, 'array', 1048576);
  mid := orvane_private.linked_machine(p_token);
  if mid is null then
    return pg_catalog.json_build_object('status', 'unknown');
  end if;
  perform orvane_private.check_depth('p_sessions', p_sessions);
  if exists (select 1 from pg_catalog.json_array_elements(p_sessions) e(v)
             where pg_catalog.json_typeof(e.v) <> 'object'
                or pg_catalog.json_typeof(e.v -> 'id') is distinct from 'string'
                or e.v ->> 'id' = '') then
    perform orvane_private.bad('every element of "p_sessions" must be an object with a string "id"');
  end if;
  -- As if they came one by one: a repeated id keeps its first place and its last value.
  insert into public.play_sessions (machine_id, id, session)
  select mid, x.sid, x.v from (
    select e.v ->> 'id' as sid, e.v,
           pg_catalog.min(e.n) over (partition by e.v ->> 'id') as first_n,
           pg_catalog.row_number() over (partition by e.v ->> 'id' order by e.n desc) as r
    from pg_catalog.json_array_elements(p_sessions) with ordinality as e(v, n)) x
  where x.r = 1
  order by x.first_n
  on conflict (machine_id, id) do update set session = excluded.session;
  return pg_catalog.json_build_object('status', 'ok');
end
$$;

create or replace function public.machine_commands_take(p_token text)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  mid uuid;
  list json;
  now_ms bigint := orvane_private.now_ms();
begin
  perform orvane_private.check_text('p_token', p_token, 256);
  mid := orvane_private.linked_machine(p_token);
  if mid is null then
    return pg_catalog.json_build_object('status', 'unknown');
  end if;
  perform orvane_private.end_stale_commands(mid);
  -- Each command is handed out once, in queue order, as many as keep the answer within what the
  -- agent reads (256 KiB, less room for the rest of the answer); the others wait for the next
  -- call.
  with queued as (
    select c.seq, pg_catalog.json_build_object('id', c.id, 'kind', c.kind, 'args', c.args) as j
    from public.machine_commands c
    where c.machine_id = mid and c.state = 'queued'),
  sized as (
    select q.seq, q.j, pg_catalog.sum(pg_catalog.octet_length(q.j::text) + 2) over (order by q.seq) as total
    from queued q),
  taken as (
    update public.machine_commands c set state = 'taken', taken_at = orvane_private.at(now_ms)
    from sized z
    where c.seq = z.seq and z.total <= 261120 and c.state = 'queued'
    returning c.seq, z.j)
  select pg_catalog.json_agg(t.j order by t.seq) into list from taken t;
  return pg_catalog.json_build_object('status', 'ok',
    'interval', orvane_private.setting('commands_interval', 5),
    'commands', coalesce(list, '[]'::json));
end
$$;

create or replace function public.machine_commands_finish(p_token text, p_id text, p_ok boolean,
                                                          p_result json)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  mid uuid;
  c public.machine_commands;
begin
  perform orvane_private.check_text('p_token', p_token, 256);
  perform orvane_private.check_text('p_id', p_id, 256);
  if p_ok is null then
    perform orvane_private.bad('missing parameter "p_ok"');
  end if;
  perform orvane_private.check_shape('p_result', p_result, 'object', 262144);
  mid := orvane_private.linked_machine(p_token);
  if mid is null then
    return pg_catalog.json_build_object('status', 'unknown');
  end if;
  perform orvane_private.check_depth('p_result', p_result);
  perform orvane_private.end_stale_commands(mid);
  select * into c from public.machine_commands k
  where k.id::text = pg_catalog.lower(p_id) and k.machine_id = mid for update;
  -- Only a command handed to this very machine can be finished, and only once.
  if not found or c.state = 'queued' then
    return pg_catalog.json_build_object('status', 'unknown');
  end if;
  if c.state = 'finished' then
    return pg_catalog.json_build_object('status', 'already_finished');
  end if;
  update public.machine_commands k set state = 'finished', ok = p_ok, result = p_result where k.seq = c.seq;
  return pg_catalog.json_build_object('status', 'ok');
end
$$;

-- The dashboard's functions: a signed-in user acts on their own machines only ----------------

create or replace function orvane_private.uid() returns uuid
language plpgsql stable set search_path = '' as $$
declare u uuid := auth.uid();
begin
  if u is null then
    raise exception using errcode = '42501', message = 'sign in first';
  end if;
  -- Anyone can make an anonymous account; a PC is linked only to a real one.
  if (auth.jwt() ->> 'is_anonymous') = 'true' then
    raise exception using errcode = '42501', message = 'sign in with an account first';
  end if;
  return u;
end
$$;

create or replace function orvane_private.to_uuid(v text) returns uuid
language sql immutable set search_path = '' as $$
  select case when v ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then v::uuid end
$$;

-- {"status": "ok", "machine_id"}, or "not_found" (unknown, used or expired code), or
-- "too_many_attempts".
create or replace function public.dashboard_confirm(p_user_code text, p_name text default null)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  u uuid := orvane_private.uid();
  code text := pg_catalog.upper(pg_catalog.regexp_replace(coalesce(p_user_code, ''), '[-\s]', '', 'g'));
  now_ms bigint := orvane_private.now_ms();
  m public.machines;
  -- White space only: escape strings know no \v, so it is written as \x0b.
  chosen text := pg_catalog.btrim(coalesce(p_name, ''), E' \t\n\r\f\x0b');
begin
  -- One confirmation of a user at a time, or concurrent guesses would all pass the count.
  perform pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtextextended('orvane_confirm:' || u::text, 0));
  delete from orvane_private.confirm_failures f
  where f.user_id = u and f.at <= orvane_private.at(now_ms - 600000);
  if (select pg_catalog.count(*) from orvane_private.confirm_failures f where f.user_id = u) >= 10 then
    return pg_catalog.json_build_object('status', 'too_many_attempts');
  end if;
  select k.* into m from public.machines k join public.machine_pairing_codes p on p.machine_id = k.id
  where p.user_code = code and not k.linked and p.expires_at > orvane_private.at(now_ms)
  for update of k;
  if not found then
    insert into orvane_private.confirm_failures (user_id, at) values (u, orvane_private.at(now_ms));
    return pg_catalog.json_build_object('status', 'not_found');
  end if;
  -- Without a name the PC keeps the one it proposed.
  if chosen = '' then
    chosen := coalesce(nullif(m.proposed_name, ''), 'PC');
  end if;
  update public.machines k set linked = true, name = chosen, owner_id = u where k.id = m.id;
  delete from public.machine_pairing_codes p where p.machine_id = m.id;
  return pg_catalog.json_build_object('status', 'ok', 'machine_id', m.id);
end
$$;

create or replace function public.dashboard_machines()
returns json language sql stable security definer set search_path = '' as $$
  select coalesce(pg_catalog.json_agg(orvane_private.machine_json(m) order by m.created_at, m.seq), '[]'::json)
  from public.machines m where m.owner_id = orvane_private.uid()
$$;

-- The kept samples, oldest first; null for a machine that is not the user's.
create or replace function public.dashboard_machine_samples(p_machine_id text)
returns json language sql stable security definer set search_path = '' as $$
  select case when exists (select 1 from public.machines m
                           where m.id = orvane_private.to_uuid(p_machine_id) and m.owner_id = orvane_private.uid())
  then coalesce((select pg_catalog.json_agg(pg_catalog.json_build_object(
                          'at', orvane_private.format_time(n.at), 'sample', n.sample) order by n.at, n.id)
                 from (select s.at, s.id, s.sample from public.machine_samples s
                       where s.machine_id = orvane_private.to_uuid(p_machine_id)
                       order by s.at desc, s.id desc limit 360) n),
                '[]'::json)
  end
$$;

-- {"id"} of the queued command; null for a machine that is not the user's.
create or replace function public.dashboard_queue_command(p_machine_id text, p_kind text,
                                                          p_args json default null)
returns json language plpgsql volatile security definer set search_path = '' as $$
declare
  m uuid;
  c uuid;
begin
  select k.id into m from public.machines k
  where k.id = orvane_private.to_uuid(p_machine_id) and k.owner_id = orvane_private.uid();
  if m is null then
    return null;
  end if;
  if coalesce(p_kind, '') = '' then
    perform orvane_private.bad('"kind" must not be empty');
  end if;
  perform orvane_private.check_text('p_kind', p_kind, 64);
  -- The agent reads the arguments as one flat object; they reach it inside its answer.
  if p_args is not null then
    perform orvane_private.check_shape('p_args', p_args, 'object', 16384);
    if orvane_private.nests_deeper(p_args::text, 32) then
      perform orvane_private.bad('parameter "p_args" nests more than 32 levels deep');
    end if;
  end if;
  perform orvane_private.end_stale_commands(m);
  insert into public.machine_commands (machine_id, kind, args, created_at)
  values (m, p_kind, coalesce(p_args, '{}'::json), orvane_private.at(orvane_private.now_ms()))
  returning id into c;
  return pg_catalog.json_build_object('id', c);
end
$$;

-- {"id", "kind", "state", "ok", "result"}; null for a command of another's machine.
create or replace function public.dashboard_command(p_id text)
returns json language sql stable security definer set search_path = '' as $$
  -- A command past its time shows as failed before the next call of its PC records it so.
  select case when orvane_private.is_stale(c, orvane_private.now_ms()) then
    pg_catalog.json_build_object('id', c.id, 'kind', c.kind, 'state', 'finished', 'ok', false,
                                 'result', orvane_private.stale_result(c.state))
  else
    pg_catalog.json_build_object('id', c.id, 'kind', c.kind, 'state', c.state, 'ok', c.ok,
                                 'result', c.result)
  end
  from public.machine_commands c join public.machines m on m.id = c.machine_id
  where c.id = orvane_private.to_uuid(p_id) and m.owner_id = orvane_private.uid()
$$;

-- {"machine_id"} once the machine and all its records are gone; null when not the user's.
create or replace function public.dashboard_remove_machine(p_machine_id text)
returns json language sql volatile security definer set search_path = '' as $$
  delete from public.machines m
  where m.id = orvane_private.to_uuid(p_machine_id) and m.owner_id = orvane_private.uid()
  returning pg_catalog.json_build_object('machine_id', m.id)
$$;

-- Rights -------------------------------------------------------------------------------------

revoke all on all functions in schema orvane_private from public, anon, authenticated;

do $$
declare f text;
begin
  foreach f in array array[
    'machine_pair_start(text, text, json, text)', 'machine_pair_poll(text)',
    'machine_report(text, json, json, text)', 'machine_repos_report(text, json)',
    'machine_game_sessions_report(text, json)', 'machine_commands_take(text)',
    'machine_commands_finish(text, text, boolean, json)']
  loop
    execute 'revoke all on function public.' || f || ' from public, authenticated, service_role';
    execute 'grant execute on function public.' || f || ' to anon';
  end loop;
  foreach f in array array[
    'dashboard_confirm(text, text)', 'dashboard_machines()', 'dashboard_machine_samples(text)',
    'dashboard_queue_command(text, text, json)', 'dashboard_command(text)',
    'dashboard_remove_machine(text)']
  loop
    execute 'revoke all on function public.' || f || ' from public, anon, service_role';
    execute 'grant execute on function public.' || f || ' to authenticated';
  end loop;
end
$$;
