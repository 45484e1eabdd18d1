#!/bin/sh
# Builds the working copies of the change-count and scan tests, and records git's own count
# of changes beside each (<name>.git): the files that differ from the index, the unmerged
# paths and the untracked files, each path once per list. Usage: make-dirty-fixtures.sh <folder>
# The folder is made afresh; file times that matter are fixed.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out/home/xdg"
out=$(cd "$out" && pwd)
# No global or system ignore file may leak into git's answers.
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/xdg" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$out/home/gitconfig"
export GIT_AUTHOR_NAME="Ada Example" GIT_AUTHOR_EMAIL="ada@example.com"
export GIT_COMMITTER_NAME="Ada Example" GIT_COMMITTER_EMAIL="ada@example.com"
git config --global init.defaultBranch main
git config --global protocol.file.allow always
git config --global gc.auto 0
git config --global core.excludesFile /dev/null
git config --global core.autocrlf false

old=1600000000
tick=1700000000
commit() {
  tick=$((tick + 60))
  GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git commit -q --allow-empty -m "$@"
}
# settle: every work-tree file gets an old time, so that no index entry is racy.
settle() { find . -path ./.git -prune -o \( -type f -o -type l \) -exec touch -h -d "@$old" {} +; }
start() { # start <name>: a new repository with a few committed files, and cd into it
  git init -q "$out/$1"
  cd "$out/$1"
  mkdir -p src/deep docs
  printf 'alpha\n' >a.txt
  printf 'bravo\n' >b.txt
  printf 'charlie\n' >c.txt
  printf 'int main() { return 0; }\n' >src/main.c
  printf 'deep\n' >src/deep/d.txt
  printf '# docs\n' >docs/README.md
}
save() { settle; git add -A; commit "$1"; }
oracle() { # oracle <name>: git's count, into <name>.git
  # git diff refreshes the index it reads (even with GIT_OPTIONAL_LOCKS=0), so it runs on a
  # copy: the fixture must stay exactly as made.
  rm -rf "$out/.oracle"
  cp -a "$out/$1" "$out/.oracle"
  (
    cd "$out/.oracle"
    {
      git diff --name-only | sort -u | wc -l
      git ls-files -u | cut -f2 | sort -u | wc -l
      # A nested repository shows as one "folder/" line; it holds no changes of this one.
      git ls-files -o --exclude-standard | grep -cv '/$' || true
    } | awk '{ s += $1 } END { print s }' >"$out/$1.git"
  )
  rm -rf "$out/.oracle"
}

start clean
printf 'build/\n*.o\n' >.gitignore
save "clean"
mkdir build && printf 'out\n' >build/out && printf 'obj\n' >x.o
oracle clean

start edited
save "edited"
printf 'alpha, longer now\n' >a.txt   # another size
printf 'BRAVO\n' >b.txt               # the same size, other bytes
rm c.txt
printf 'new\n' >new1.txt
printf 'new\n' >src/new2.txt
oracle edited

start touched
save "touched"
touch a.txt src/deep/d.txt            # a new time, the same bytes
oracle touched

start untracked
save "untracked"
mkdir -p fresh/inner
printf '1\n' >fresh/one.txt
printf '2\n' >fresh/two.txt
printf '3\n' >fresh/inner/three.txt
oracle untracked

start ignored-tracked
printf 'build/\ncache/\n' >.gitignore
mkdir -p build cache/x
printf 'kept\n' >build/keep.txt
printf 'same\n' >build/same.txt
git add -A && git add -f build/keep.txt build/same.txt
save "ignored-tracked"
printf 'kept, and changed\n' >build/keep.txt
printf 'junk\n' >build/junk.txt
printf 'cached\n' >cache/x/y.txt
oracle ignored-tracked

# Names that sort between a folder's name and the names inside it ("a-b.txt", "a.txt" and
# "a!.txt" come before "a/x" in the index), and an ignored folder whose only entry lies
# under a sibling with a longer name.
start git-order
printf 'gen/\n' >.gitignore
mkdir -p a/x lib lib-extra gen gen-keep
for f in a/x/1.txt a/z.txt a.txt a-b.txt 'a!.txt' a0 lib/one.c lib-extra/two.c lib.h lib_b.h; do
  printf '%s\n' "$f" >"$f"
done
printf 'kept\n' >gen-keep/k.txt
save "git-order"
printf 'longer now\n' >a/z.txt
printf 'longer now\n' >lib.h
rm a-b.txt lib/one.c
printf 'n\n' >a/new.txt
printf 'n\n' >a.new
printf 'n\n' >lib0
printf 'g\n' >gen/out
oracle git-order

start negation
printf '*.log\n' >.gitignore
mkdir -p sub/deeper other
printf '!keep.log\n' >sub/.gitignore
save "negation"
for f in a.log sub/keep.log sub/other.log sub/deeper/keep.log other/keep.log; do printf 'log\n' >"$f"; done
oracle negation

start escaped-hash
printf '\\#notes\n#comment\n' >.gitignore
save "escaped-hash"
printf 'n\n' >'#notes'
printf 'c\n' >'#comment'
printf 'n\n' >notes
oracle escaped-hash

# bom: a .gitignore that begins with a UTF-8 byte-order mark, as PowerShell writes it.
start bom
printf '\357\273\277*.log\nbuild/\n' >.gitignore
save "bom"
mkdir -p build
printf 'l\n' >a.log
printf 'b\n' >build/out
printf 'n\n' >new.txt
oracle bom

start casefold-ignore
git config core.ignorecase true
printf '*.TMP\nBuild/\n' >.gitignore
save "casefold-ignore"
mkdir -p build
printf 't\n' >a.tmp
printf 't\n' >b.Tmp
printf 'b\n' >build/x
printf 'n\n' >New.txt
oracle casefold-ignore

start casefold-entry
git config core.ignorecase true
printf 'readme\n' >Readme.md
save "casefold-entry"
mv Readme.md README.md                # the same file to a case-insensitive file system
oracle casefold-entry

# Lower-cased, the index's keys are no longer in order ("Zeta.txt" before "a.txt").
start casefold-order
git config core.ignorecase true
mkdir -p Notes
printf 'q\n' >Q.txt
printf 'x\n' >Notes/x.md
printf 'z\n' >Zeta.txt
save "casefold-order"
printf 'alpha, longer\n' >a.txt
rm Q.txt
printf 'n\n' >d.txt
printf 'n\n' >Notes/y.md
oracle casefold-order

start racy
s=1650000000
printf 'aaaa\n' >r.txt
printf 'keep\n' >k.txt
save "racy"
touch -d "@$s" r.txt k.txt
git add -A
commit "racy times"
touch -d "@$s" .git/index             # the index written in the second the files were
printf 'bbbb\n' >r.txt                # the same size and second: only the bytes tell
touch -d "@$s" r.txt
oracle racy

# racy-nanos: as after a checkout, every file and the index share one second, but the files'
# fractions lie before the index's; one file changed later in that second, keeping its size.
start racy-nanos
save "racy-nanos"
s=1650000000
find . -path ./.git -prune -o -type f -exec touch -d "@$s.100000000" {} +
git update-index -q --refresh
printf 'ALPHA\n' >a.txt
touch -d "@$s.500000000" a.txt
touch -d "@$s.900000000" .git/index
oracle racy-nanos

start crlf
printf 'one\ntwo\n' >lf1.txt
printf 'x\ny\n' >lf2.txt
save "crlf"
git config core.autocrlf true
git config core.safecrlf false
rm lf1.txt lf2.txt
git checkout -q -- lf1.txt lf2.txt    # written with CRLF, stored with LF
touch -d "@$old" lf1.txt              # a new time: decided by content
printf 'x\r\nz\r\n' >lf2.txt          # the same size, other bytes
oracle crlf

start big
head -c 6291456 /dev/zero | tr '\0' 'a' >big1.bin
head -c 6291456 /dev/zero | tr '\0' 'b' >big2.bin
save "big"
touch big1.bin                        # unchanged bytes, but too large to be read
head -c 6291456 /dev/zero | tr '\0' 'c' >big2.bin
oracle big

git init -q "$out/sublib"
cd "$out/sublib"
printf 'lib\n' >lib.txt
git add -A
commit "lib"
start submodule
save "submodule"
git submodule add -q "$out/sublib" lib
commit "with lib"
printf 'changed inside\n' >lib/lib.txt
printf 'untracked inside\n' >lib/new.txt
oracle submodule

start nested
save "nested"
git init -q vendor/inner
printf 'inner\n' >vendor/inner/file.txt
printf 'outer\n' >vendor/outer.txt
oracle nested

start conflict
save "conflict"
git checkout -q -b side
printf 'side\n' >a.txt
commit "side" -a
git checkout -q main
printf 'mine\n' >a.txt
commit "mine" -a
git merge -q side >/dev/null 2>&1 || true
oracle conflict

start skip-worktree
save "skip-worktree"
git update-index --skip-worktree a.txt b.txt
printf 'local setting\n' >a.txt
rm b.txt
oracle skip-worktree

# sparse: in a sparse checkout, a skip-worktree file that is present is compared like any
# tracked one (a.txt changed, c.txt unchanged); b.txt, absent, is not a deletion.
start sparse
save "sparse"
git sparse-checkout set --no-cone '/*' '!/a.txt' '!/b.txt' '!/c.txt'
printf 'local setting\n' >a.txt
printf 'charlie\n' >c.txt
oracle sparse

# split: core.splitIndex, so the index holds a link to a shared index and only the entries
# changed since: one replaced (b.txt), one deleted (c.txt), one added (e.txt). Then an edit
# and an untracked file in the work tree.
start split
git config core.splitIndex true
git config splitIndex.maxPercentChange 100
save "split"
printf 'BRAVO, staged\n' >b.txt
printf 'echo\n' >e.txt
settle
git add b.txt e.txt
git rm -q c.txt
printf 'alpha, edited\n' >a.txt
printf 'new\n' >new.txt
oracle split

# reserved: names Win32 reads as devices (aux.c, COM1, nul.txt) or trims (a trailing dot),
# all tracked and clean but with new times, so they must be opened; and one edited file: git
# counts 1.
start reserved
printf 'aux\n' >aux.c
printf 'com\n' >COM1
printf 'nul\n' >nul.txt
printf 'notes\n' >notes.
save "reserved"
touch aux.c COM1 nul.txt notes.
printf 'alpha, edited\n' >a.txt
oracle reserved

git init -q "$out/noindex"
cd "$out/noindex"
printf 'x.o\n' >.gitignore
printf 'one\n' >one.txt
printf 'two\n' >two.txt
printf 'obj\n' >x.o
oracle noindex

# many-entries: 60,001 index entries (no files): past the entry bound.
git init -q "$out/many-entries"
cd "$out/many-entries"
blob=$(printf 'same\n' | git hash-object -w --stdin)
awk -v b="$blob" 'BEGIN { for (i = 0; i <= 60000; i++) printf "100644 %s\tf/%06d\n", b, i }' | git update-index --index-info

# symlinks (read on Linux only): one retargeted, one with a new time only.
start symlinks
ln -s a.txt link-a
ln -s b.txt link-b
save "symlinks"
rm link-a && ln -s c.txt link-a
touch -h link-b
oracle symlinks

# ranked: working copies with head commits of known times for the scan's order and cap.
mkdir -p "$out/ranked"
ranked() { # ranked <name> <time>
  git init -q "$out/ranked/$1"
  cd "$out/ranked/$1"
  printf '%s\n' "$1" >f.txt
  git add -A
  GIT_AUTHOR_DATE="@$2 +0000" GIT_COMMITTER_DATE="@$2 +0000" git commit -q -m "$1 head"
}
ranked a 1700000200
ranked b 1700000300
ranked c 1700000100
ranked d 1700000200
git init -q "$out/ranked/e"
cd "$out/ranked/e"
git remote add origin https://github.com/owner/e.git
printf 'e\n' >e.txt

# full: one working copy whose every field git can tell.
git init -q "$out/full"
cd "$out/full"
printf 'one\n' >one.txt
git add -A
commit "first"
printf 'two\n' >two.txt
git add -A
commit "second line one" -m "body"
git remote add origin git@github.com:owner/full.git
git config branch.main.remote origin
git config branch.main.merge refs/heads/main
git update-ref refs/remotes/origin/main HEAD~1
git branch claude/try
settle
git update-index -q --really-refresh
printf 'edit\n' >one.txt
{
  echo "head=$(git rev-parse HEAD)"
  echo "subject=$(git log -1 --format=%s)"
  echo "committed=$(git log -1 --format=%ct)"
  echo "unpushed=$(git rev-list --count HEAD ^origin/main)"
} >"$out/full.answers"
oracle full

touch "$out/.complete"
