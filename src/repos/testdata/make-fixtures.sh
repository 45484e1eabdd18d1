#!/bin/sh
# Builds the git working copies the repos tests read, and records git's own answers beside
# them (<name>.answers, "key=value" lines). Usage: make-fixtures.sh <folder>
# The folder is made afresh. Every date is fixed, so the repositories are the same each time.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out/home"
out=$(cd "$out" && pwd)
export HOME="$out/home" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$out/home/gitconfig"
export GIT_AUTHOR_NAME="Ada Example" GIT_AUTHOR_EMAIL="ada@example.com"
export GIT_COMMITTER_NAME="Ada Example" GIT_COMMITTER_EMAIL="ada@example.com"
git config --global init.defaultBranch main
git config --global protocol.file.allow always
git config --global gc.auto 0
git config --global advice.detachedHead false

tick=1700000000
commit() { # commit <message> [more git commit args]: one commit, one minute after the last
  tick=$((tick + 60))
  GIT_AUTHOR_DATE="@$tick +0100" GIT_COMMITTER_DATE="@$tick +0100" git commit -q --allow-empty -m "$@"
}
put() { # put <file> <text>: a change to one file only
  echo "$2" >"$1"
  git add -A
}
edit() { # edit <n>: a change that deltas well against the last version of the file
  i=0
  while [ $i -lt 200 ]; do echo "line $i of a file that changes a little in every commit"; i=$((i + 1)); done >big.txt
  echo "change $1" >>big.txt
  echo "$1" >"file$(($1 % 3)).txt"
  git add -A
}
answers() { # answers <repo> <revisions to leave out, or empty>: what git says about the repository
  (
    cd "$out/$1"
    {
      # The commit HEAD stands for (it may name an annotated tag).
      echo "head=$(git rev-parse -q --verify 'HEAD^{commit}' || true)"
      echo "branch=$(git symbolic-ref -q --short HEAD || true)"
      if git rev-parse -q --verify HEAD >/dev/null; then
        echo "subject=$(git log -1 --format=%s)"
        echo "committed=$(git log -1 --format=%ct)"
        if [ -n "$2" ]; then echo "unpushed=$(git rev-list --count HEAD $2)"; fi
        echo "firstparents=$(git rev-list --first-parent --count HEAD)"
      fi
    } >"$out/$1.answers"
  )
}

# loose: a linear history of ten commits, all objects loose; origin on GitHub three commits
# behind, a tag, a branch with a slash, a remote HEAD that is a symbolic reference.
git init -q "$out/loose"
cd "$out/loose"
n=1
while [ $n -le 10 ]; do edit $n; commit "commit $n"; n=$((n + 1)); done
git remote add origin git@github.com:owner/repo.git
git config branch.main.remote origin
git config branch.main.merge refs/heads/main
git update-ref refs/remotes/origin/main HEAD~3
git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main
GIT_COMMITTER_DATE="@$tick +0000" git tag -a -m "release 1" v1 HEAD~5
git branch feature/x HEAD~1
answers loose "^origin/main"

# packed: the same history repacked with deltas; packed-refs with peeled lines; then one
# reference moved again, so that its loose file must win over its packed line.
cp -R "$out/loose" "$out/packed"
cd "$out/packed"
git gc -q --aggressive --prune=now
git update-ref refs/heads/feature/x HEAD~2
answers packed "^origin/main"
git rev-parse feature/x >"$out/packed.feature"

# detached: HEAD names a commit directly.
cp -R "$out/packed" "$out/detached"
cd "$out/detached"
git checkout -q --detach HEAD~4
answers detached ""

# remote-head: HEAD points at a remote-tracking reference.
cp -R "$out/loose" "$out/remote-head"
cd "$out/remote-head"
git symbolic-ref HEAD refs/remotes/origin/main
answers remote-head ""

# unborn: a branch without commits.
git init -q "$out/unborn"
cd "$out/unborn"
git remote add origin https://github.com/owner/unborn
answers unborn ""

# shallow: a clone of the last three commits.
git clone -q --depth 3 "file://$out/packed" "$out/shallow"
cd "$out/shallow"
put local.txt one; commit "local one"
put local.txt two; commit "local two"
answers shallow "^origin/main"
# The count of everything reachable, the shallow boundary included.
git rev-list --count HEAD >"$out/shallow.all"

# merge: main merged a feature whose tip reached origin, while main's own commits did not.
git init -q "$out/merge"
cd "$out/merge"
edit 1; commit "base"
git checkout -q -b feature
put f.txt one; commit "feature one"
put f.txt two; commit "feature two"
git checkout -q main
put m.txt one; commit "main one"
put m.txt two; commit "main two"
tick=$((tick + 60))
GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git merge -q --no-ff -m "merge feature" feature
put m.txt three; commit "after merge"
git remote add origin https://github.com/owner/merge.git
git update-ref refs/remotes/origin/feature feature
answers merge "--not --remotes"

# noupstream: a branch without an upstream in the config, remote-tracking branches on two
# remotes, one of them with a slash in its name.
git init -q "$out/noupstream"
cd "$out/noupstream"
n=1
while [ $n -le 6 ]; do edit $n; commit "step $n"; n=$((n + 1)); done
git remote add team https://example.com/team.git
git remote add team/x ssh://git@github.com:22/team-x/tools.git
git update-ref refs/remotes/team/main HEAD~4
git update-ref refs/remotes/team/x/side HEAD~2
answers noupstream "--not --remotes"

# fresh: a remote that was never fetched: everything counts.
git init -q "$out/fresh"
cd "$out/fresh"
n=1
while [ $n -le 4 ]; do edit $n; commit "fresh $n"; n=$((n + 1)); done
git remote add origin https://gitlab.com/owner/fresh.git
answers fresh "--not --remotes"

# claude-branch: a local claude/ branch and its remote-tracking twin; look-alikes that do
# not count.
git init -q "$out/claude-branch"
cd "$out/claude-branch"
edit 1; commit "one"
edit 2; commit "two"
git remote add origin https://github.com/owner/claude-branch
git branch claude/fix
git update-ref refs/remotes/origin/claude/fix HEAD
git branch Claude/other
git branch claude-fix
git update-ref refs/remotes/origin/main HEAD
answers claude-branch "^origin/main"

# claude-trailer: the fifth commit back on the first-parent line carries the trailer.
git init -q "$out/claude-trailer"
cd "$out/claude-trailer"
edit 1; commit "start"
edit 2; commit "with help" -m "Body text." -m "   Co-Authored-By: Claude <noreply@example.com>"
n=3
while [ $n -le 6 ]; do edit $n; commit "later $n"; n=$((n + 1)); done
answers claude-trailer ""

# claude-side: the trailer only on a commit reached through a second parent.
git init -q "$out/claude-side"
cd "$out/claude-side"
edit 1; commit "start"
git checkout -q -b side
put s.txt side; commit "side work" -m "Co-authored-by: claude <noreply@example.com>"
git checkout -q main
put m.txt main; commit "main work"
tick=$((tick + 60))
GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git merge -q --no-ff -m "merge side" side
answers claude-side ""

# message: a long first line with bytes that are not UTF-8, after empty lines.
git init -q "$out/message"
cd "$out/message"
edit 1
long=$(printf 'x%.0s' $(seq 1 300))
printf '\n\nbad \377\376 bytes %s\n\nbody\n' "$long" >"$out/message.msg"
tick=$((tick + 60))
GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git -c i18n.commitEncoding=binary commit -q --cleanup=verbatim -F "$out/message.msg"
answers message ""

# graph: merges, one of them an octopus (its extra parents need the graph's edge list), a
# commit dated 0 and one whose time is negative (which the graph cannot hold), written into
# a commit graph; then two commits that only the objects know.
git init -q "$out/graph"
cd "$out/graph"
edit 1; commit "base"
for b in a b c; do git checkout -q -b $b main; put $b.txt $b; commit "branch $b"; done
git checkout -q main
put m.txt one; commit "main one"
tick=$((tick + 60))
GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git merge -q --no-ff -m "octopus" a b c >/dev/null
put m.txt two; GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@0 +0000" git commit -q -m "dated 0"
odd=$(printf 'tree %s\nparent %s\nauthor Ada Example <ada@example.com> %s +0000\ncommitter Ada Example <ada@example.com> -5 +0000\n\nnegative time\n' \
  "$(git rev-parse HEAD^{tree})" "$(git rev-parse HEAD)" "$tick" | git hash-object --literally -t commit -w --stdin)
git update-ref refs/heads/main "$odd"
git checkout -q -b d a
put d.txt d; commit "branch d"
git checkout -q main
tick=$((tick + 60))
GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git merge -q --no-ff -m "merge d" d
edit 2; commit "main three"
git remote add origin https://github.com/owner/graph.git
git config branch.main.remote origin
git config branch.main.merge refs/heads/main
git update-ref refs/remotes/origin/main b
git commit-graph write --reachable
edit 3; commit "after the graph one"
edit 4; commit "after the graph two"
answers graph "^origin/main"
git rev-list --count HEAD >"$out/graph.all"

# graph-gc: the same after git gc, which packs the objects and writes the graph anew.
cp -R "$out/graph" "$out/graph-gc"
cd "$out/graph-gc"
git gc -q --prune=now
answers graph-gc "^origin/main"
git rev-list --count HEAD >"$out/graph-gc.all"

# graph-split: a chain of three layers, each written after more commits, and one commit on top.
git init -q "$out/graph-split"
cd "$out/graph-split"
n=1
while [ $n -le 12 ]; do
  edit $n; commit "split $n"
  if [ $((n % 4)) -eq 0 ]; then git commit-graph write --reachable --split=no-merge; fi
  n=$((n + 1))
done
edit 13; commit "after the chain"
git remote add origin https://github.com/owner/split.git
git update-ref refs/remotes/origin/main HEAD~6
answers graph-split "--not --remotes"
git rev-list --count HEAD >"$out/graph-split.all"

# shallow-graph: a shallow clone with a graph of the whole history copied in (git writes none
# for a shallow clone, and ignores one that is there).
git clone -q --depth 4 "file://$out/graph" "$out/shallow-graph"
cp "$out/graph/.git/objects/info/commit-graph" "$out/shallow-graph/.git/objects/info/"
cd "$out/shallow-graph"
git rev-list --count HEAD >"$out/shallow-graph.all"

# broken-ref: an empty loose reference, as a crash leaves one; git ignores it.
cp -R "$out/loose" "$out/broken-ref"
cd "$out/broken-ref"
: >.git/refs/heads/broken
answers broken-ref "^origin/main"
git for-each-ref --format='%(refname)' 2>/dev/null >"$out/broken-ref.refs"

# tag-head and tag-detached: HEAD names an annotated tag, by reference and by id.
cp -R "$out/loose" "$out/tag-head"
cd "$out/tag-head"
echo "ref: refs/tags/v1" >.git/HEAD
answers tag-head "^origin/main"
cp -R "$out/loose" "$out/tag-detached"
cd "$out/tag-detached"
tag=$(git rev-parse v1)
echo "$tag" >.git/HEAD
answers tag-detached "^origin/main"

# idx-v1: the packed history with pack indexes of version 1.
cp -R "$out/packed" "$out/idx-v1"
cd "$out/idx-v1"
for p in .git/objects/pack/pack-*.pack; do
  git index-pack --index-version=1 -o "$p.v1" "$p" >/dev/null
  mv -f "$p.v1" "${p%.pack}.idx"
done
answers idx-v1 "^origin/main"

# many-packs: 300 commits, each in a pack of its own; origin two commits behind.
git init -q "$out/many-packs"
cd "$out/many-packs"
n=1
while [ $n -le 300 ]; do
  echo "$n" >n.txt
  git add -A
  commit "pack $n"
  git repack -d -q
  n=$((n + 1))
done
git remote add origin https://github.com/owner/many.git
git config branch.main.remote origin
git config branch.main.merge refs/heads/main
git update-ref refs/remotes/origin/main HEAD~2
answers many-packs "^origin/main"
git rev-list HEAD >"$out/many-packs.commits"

# shared: a clone that borrows every object of loose through objects/info/alternates, with
# one commit of its own. The path is made relative, so Wine reads it too.
git clone -q --shared "$out/loose" "$out/shared"
cd "$out/shared"
echo "../../../loose/.git/objects" >.git/objects/info/alternates
put own.txt own; commit "own commit"
answers shared "^origin/main"

# alternates: a chain alt/r0 <- r1 <- ... <- r7, each level borrowing the objects of the one
# before and adding one commit; git follows only so many levels. <hex> yes|no: whether git
# reads the commit in r7.
mkdir -p "$out/alt"
git init -q "$out/alt/r0"
cd "$out/alt/r0"
put f0.txt 0; commit "level 0"
prev=$(git rev-parse HEAD)
k=1
while [ $k -le 7 ]; do
  git init -q "$out/alt/r$k"
  cd "$out/alt/r$k"
  echo "../../../r$((k - 1))/.git/objects" >.git/objects/info/alternates
  blob=$(echo "$k" | git hash-object -w --stdin)
  tree=$(printf '100644 blob %s\tf%s.txt\n' "$blob" "$k" | git mktree)
  tick=$((tick + 60))
  prev=$(GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git commit-tree "$tree" -p "$prev" -m "level $k")
  git update-ref refs/heads/main "$prev"
  k=$((k + 1))
done
cd "$out/alt/r7"
c=$prev
: >"$out/alt.readable"
while [ -n "$c" ]; do
  if git cat-file -e "$c" 2>/dev/null; then echo "$c yes"; else echo "$c no"; fi >>"$out/alt.readable"
  c=$(git cat-file -p "$c" 2>/dev/null | sed -n 's/^parent //p')
done

# links: symbolic links to a working copy and to a file, which the scanner must not follow.
mkdir -p "$out/links"
ln -s ../loose "$out/links/folder"
ln -s ../loose.answers "$out/links/file"

# late-parent: a hand-written commit whose parent line comes after its author line; as for
# git, it is not a parent: only the parent lines right after the tree line are.
git init -q "$out/late-parent"
cd "$out/late-parent"
n=1
while [ $n -le 3 ]; do edit $n; commit "early $n"; n=$((n + 1)); done
tick=$((tick + 60))
late=$(printf 'tree %s\nauthor Ada Example <ada@example.com> %s +0000\nparent %s\ncommitter Ada Example <ada@example.com> %s +0000\n\nlate parent\n' \
  "$(git rev-parse HEAD^{tree})" "$tick" "$(git rev-parse HEAD)" "$tick" | git hash-object --literally -t commit -w --stdin)
git update-ref refs/heads/main "$late"

# octopus: octopus merges of 4, 7, 10 and 13 parents, a signed commit whose signature holds a
# " parent" line, a merge that carries its tag (mergetag); origin at the first commit. The
# same again packed (octopus-packed), without a commit graph.
git init -q "$out/octopus"
cd "$out/octopus"
edit 1; commit "base"
git update-ref refs/remotes/origin/main HEAD
git remote add origin https://github.com/owner/octopus.git
git config branch.main.remote origin
git config branch.main.merge refs/heads/main
for round in 3 6 9 12; do
  heads=""
  k=1
  while [ $k -le $round ]; do
    git checkout -q -b "o$round-$k" main
    put "o$round-$k.txt" "$round $k"; commit "branch $round $k"
    heads="$heads o$round-$k"
    k=$((k + 1))
  done
  git checkout -q main
  put "m$round.txt" "$round"; commit "main $round"
  tick=$((tick + 60))
  # shellcheck disable=SC2086
  GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git merge -q --no-ff -m "octopus $round" $heads >/dev/null
done
tick=$((tick + 60))
signed=$(printf 'tree %s\nparent %s\nauthor Ada Example <ada@example.com> %s +0000\ncommitter Ada Example <ada@example.com> %s +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n parent %s\n -----END PGP SIGNATURE-----\n\nsigned\n' \
  "$(git rev-parse HEAD^{tree})" "$(git rev-parse HEAD)" "$tick" "$tick" "$(git rev-parse o12-3)" | git hash-object -t commit -w --stdin)
git update-ref refs/heads/main "$signed"
git tag -a -m "tag of o9-2" t9 o9-2
tick=$((tick + 60))
tagged=$(printf 'tree %s\nparent %s\nparent %s\nauthor Ada Example <ada@example.com> %s +0000\ncommitter Ada Example <ada@example.com> %s +0000\nmergetag object %s\n type commit\n tag t9\n tagger Ada Example <ada@example.com> %s +0000\n \n tag of o9-2\n\nmerge tag t9\n' \
  "$(git rev-parse HEAD^{tree})" "$(git rev-parse HEAD)" "$(git rev-parse o9-2)" "$tick" "$tick" "$(git rev-parse o9-2)" "$tick" | git hash-object -t commit -w --stdin)
git update-ref refs/heads/main "$tagged"
put m.txt last; commit "after the tag"
answers octopus "^origin/main"
git rev-list --count HEAD >"$out/octopus.all"
cp -R "$out/octopus" "$out/octopus-packed"
git -C "$out/octopus-packed" repack -adq
answers octopus-packed "^origin/main"
cp "$out/octopus.all" "$out/octopus-packed.all"

touch "$out/.complete"
