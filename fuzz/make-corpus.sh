#!/bin/sh
# Makes the small seed corpora under corpus/ from a throw-away repository. Run it again only
# to refresh the seeds; its output is committed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$work/gitconfig"
export GIT_AUTHOR_NAME="Ada" GIT_AUTHOR_EMAIL="ada@example.com" GIT_COMMITTER_NAME="Ada" GIT_COMMITTER_EMAIL="ada@example.com"
export GIT_AUTHOR_DATE="@1700000000 +0100" GIT_COMMITTER_DATE="@1700000000 +0100"
git config --global init.defaultBranch main
git init -q "$work/r"
cd "$work/r"
i=0
while [ $i -lt 6 ]; do
  seq 1 60 | sed "s/\$/ line of text $i/" >a.txt
  echo "$i" >"b$((i % 2)).txt"
  git add -A
  git commit -q -m "commit $i" -m "Co-Authored-By: Claude <noreply@example.com>"
  i=$((i + 1))
done
git tag -a -m "tag" v1 HEAD~2
git remote add origin git@github.com:owner/repo.git
git config branch.main.remote origin
git config branch.main.merge refs/heads/main

c="$here/corpus"
# Only the folders made here: the other seeds (phoenix, ignore, vdf, epic and the JSON
# readers) are written by hand.
for d in loose packidx pack packedrefs config commit commitgraph remoteinput inflate index; do rm -rf "${c:?}/$d"; done
mkdir -p "$c/loose" "$c/packidx" "$c/pack" "$c/packedrefs" "$c/config" "$c/commit" "$c/commitgraph"
for t in commit tree blob tag; do
  id=$(git cat-file --batch-all-objects --batch-check | awk -v t=$t '$2==t {print $1; exit}')
  cp ".git/objects/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-)" "$c/loose/$t"
done
git cat-file commit HEAD >"$c/commit/head"
git cat-file commit HEAD~5 >"$c/commit/root"
printf 'tree 0\nparent %s\nparent %s\nauthor  Claude  <c@x> 1 +0000\ncommitter C <c@x> -5 -0100\ngpgsig -----BEGIN\n line\n\n\xff\xfe subject\r\n\nco-authored-by: someone\n' \
  "$(git rev-parse HEAD)" "$(git rev-parse HEAD~1)" >"$c/commit/merge"
cp .git/config "$c/config/plain"
printf '[remote "a \\"b\\" \\\\c"]\n\turl = "x # y" ; z\n\tv = one \\\n two\n[Core]\n\tignorecase\n[branch.Legacy]\n\tk = "\\t\\n\\b"\n[include]\n\tpath = x\n' >"$c/config/syntax"
printf '[a]\nk = "open\n' >"$c/config/unterminated"
git gc -q --aggressive --prune=now
cp .git/objects/pack/*.idx "$c/packidx/small.idx"
cp .git/objects/pack/*.pack "$c/pack/small.pack"
cp .git/packed-refs "$c/packedrefs/real"
printf '%s refs/heads/a\n^%s\n%s refs/tags/x' "$(git rev-parse HEAD)" "$(git rev-parse HEAD~1)" "$(git rev-parse HEAD~2)" >"$c/packedrefs/peeled"
printf 'ref: refs/heads/main\n' >"$c/packedrefs/symref"
# Commit graphs: the two layers of a split chain, the upper one holding an octopus merge (so
# it has extra parents), and a single file of the same history.
git commit-graph write --reachable --split=no-merge
git checkout -q -b o1 main~3 && echo o1 >o1.txt && git add o1.txt && git commit -q -m o1
git checkout -q -b o2 main~3 && echo o2 >o2.txt && git add o2.txt && git commit -q -m o2
git checkout -q main && git merge -q --no-ff -m octopus o1 o2 >/dev/null
git commit-graph write --reachable --split=no-merge
i=0
for f in $(cat .git/objects/info/commit-graphs/commit-graph-chain); do
  cp ".git/objects/info/commit-graphs/graph-$f.graph" "$c/commitgraph/layer$i"
  i=$((i + 1))
done
rm -rf .git/objects/info/commit-graphs
git commit-graph write --reachable
cp .git/objects/info/commit-graph "$c/commitgraph/single"
# Live input: the first byte picks raw payload (\000), bare batch (\001) or signed batch (\002).
mkdir -p "$c/remoteinput"
r="$c/remoteinput"
printf '\001[["m",5000,-5000],["m",0.4,0],["s",2.5,-120],["b","l",1],["b","l",0],["c","r"],["c","x"],["t","hi\\nthere \\ud83d\\ude00"],["k","enter"],["k","f1"],["mm"],["p"],["p"]]' >"$r/batch"
printf '\002[["m",1,1],["t","\xff\xfe typed"],[],7,null,{"m":1},["k","pageup"],["p"]]' >"$r/signed"
printf '\000{"c":1,"m":"[[\\"m\\",1,1]]","h":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}' >"$r/unsigned"
printf '\000{"c":-1,"m":5,"h":null,"x":[1,2,{}]}' >"$r/wrongtypes"
printf '\001' >"$r/empty"
{ printf '\001'; i=0; while [ $i -lt 70 ]; do printf '[["t","%s"],' "$(printf '%0400d' 0)"; i=$((i + 1)); done; printf '["p"]]'; } >"$r/long"
{ printf '\001'; i=0; while [ $i -lt 600 ]; do printf '['; i=$((i + 1)); done; } >"$r/deep"
# inflate: the loose objects' zlib streams, and streams of every kind of block zlib writes.
mkdir -p "$c/inflate"
cp "$c/loose/"* "$c/inflate/"
python3 - "$c/inflate" <<'PY'
import os, sys, zlib
d = sys.argv[1]
hdr = (b"tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
       b"parent 9f6a34dc02041916ef7d5b37bd70089bbe5ed51a\n"
       b"author Ada <ada@example.com> 1600000000 +0000\n"
       b"committer Ada <ada@example.com> 1600000000 +0000\n\ncommit number 1\n")
def stream(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, sync=False):
    c = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
    out = c.compress(data)
    if sync:
        out += c.flush(zlib.Z_SYNC_FLUSH) + c.compress(data)
    return out + c.flush()
seeds = {
    "commit-level1": stream(b"commit %d\0" % len(hdr) + hdr, 1),
    "commit-level9": stream(b"commit %d\0" % len(hdr) + hdr, 9),
    "stored": stream(hdr, 0),
    "empty": stream(b""),
    "long-runs": stream(b"a" * 5000 + b"\n\n" + bytes(range(256)) * 8, 9),
    "huffman-only": stream(hdr * 3, 6, zlib.Z_HUFFMAN_ONLY),
    "fixed": stream(hdr * 3, 6, zlib.Z_FIXED),
    "sync-flush": stream(hdr, 6, sync=True),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
PY

# Index files, each after a first byte that picks how the target reads it (piece size and
# flags): versions 2, 3 and 4, conflict stages, the optional extensions and a split index.
mkdir -p "$c/index"
ix() { { printf "$1"; cat "$2"; } >"$c/index/$3"; }
git checkout -q -b conflict main && echo theirs >b0.txt && git commit -q -am theirs
git checkout -q main && echo ours >b0.txt && git commit -q -am ours
git merge -q conflict >/dev/null 2>&1 || true
ix '\000' .git/index conflicted
git merge --abort
git reset -q --hard main~1
git -c core.untrackedCache=true status >/dev/null
echo new >untracked.txt && git -c core.untrackedCache=true update-index --untracked-cache && git status -uall >/dev/null
ix '\077' .git/index v2-untracked-cache
rm untracked.txt
echo n >intent.txt && git add -N intent.txt && git update-index --skip-worktree a.txt
ix '\005' .git/index v3-flags
git update-index --index-version 4
ix '\001' .git/index v4
git update-index --index-version 2 --no-skip-worktree a.txt
git rm -q --cached intent.txt && rm intent.txt
git update-index --split-index && echo changed >b1.txt && git add b1.txt
ix '\200' .git/index split-link
ix '\002' "$(ls .git/sharedindex.* | head -1)" split-shared

echo "corpus made in $c"
