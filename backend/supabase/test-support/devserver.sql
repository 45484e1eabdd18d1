-- Test support only, applied after the migrations by orvane-devserver --postgres.

-- The stand-in's clock (which tests can stop and move) instead of the database's: each call
-- sets orvane.now_ms in its transaction.
create or replace function orvane_private.now_ms() returns bigint
language sql stable set search_path = '' as $$
  select coalesce(nullif(pg_catalog.current_setting('orvane.now_ms', true), '')::bigint,
                  (extract(epoch from pg_catalog.now()) * 1000)::bigint)
$$;

create schema if not exists orvane_devserver;

-- The one signed-in user the stand-in's dashboard acts as (pg_records.cpp names it).
insert into auth.users (id) values ('0d5e7000-0000-4000-8000-000000000001') on conflict (id) do nothing;
revoke all on schema orvane_devserver from public;

-- Every machine, pending ones with their code, as the stand-in's dashboard lists them.
create or replace function orvane_devserver.machines() returns json
language sql stable set search_path = '' as $$
  select coalesce(pg_catalog.json_agg(x.j order by x.created_at, x.seq), '[]'::json) from (
    select m.created_at, m.seq,
           orvane_private.machine_json(m, case when not m.linked
             and p.expires_at > orvane_private.at(orvane_private.now_ms()) then p.user_code end) as j
    from public.machines m left join public.machine_pairing_codes p on p.machine_id = m.id) x
$$;

create or replace function orvane_devserver.setting(setting_name text) returns integer
language sql stable set search_path = '' as $$
  select s.value from public.agent_settings s where s.name = setting_name
$$;

create or replace function orvane_devserver.set_setting(setting_name text, setting_value integer) returns void
language sql volatile set search_path = '' as $$
  insert into public.agent_settings (name, value) values (setting_name, setting_value)
  on conflict (name) do update set value = excluded.value
$$;
