#!/usr/bin/env bash
# Builds the container image zemta:VERSION from this tree's build, offline:
# nothing is pulled. The image starts from scratch and holds what the
# Debian packages install (zemtad, the nine programs, libhalvex), stripped,
# plus the run-time libraries ldd names for them, and nothing else.
#   scripts/image.sh [--engine buildah|podman] [--tag NAME] [--oci]
# The image is written in Docker's format, which carries the health check
# (zemta health); --oci writes the plain OCI format, which has no field for
# it (the engine's own health check then does the same, see
# examples/fabric/fabric.clab.yml). Needs root, or a user with containers
# storage of its own. BUILD_DIR selects the build (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
engine= tag= format=docker
while [ $# -gt 0 ]; do
  case $1 in
    --engine) engine=$2; shift ;;
    --tag) tag=$2; shift ;;
    --oci) format=oci ;;
    *) echo "usage: $0 [--engine buildah|podman] [--tag NAME] [--oci]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$engine" ]; then
  for e in buildah podman; do command -v $e >/dev/null && { engine=$e; break; }; done
fi
case $engine in
  buildah | podman) command -v "$engine" >/dev/null || { echo "image.sh: no $engine" >&2; exit 1; } ;;
  '') echo "image.sh: neither buildah nor podman is installed (scripts/deps.sh containers)" >&2; exit 1 ;;
  *) echo "image.sh: unknown engine $engine (buildah or podman)" >&2; exit 2 ;;
esac
build=${BUILD_DIR:-build}
[ -x "$build/bin/zemtad" ] || ./scripts/build.sh
version=$(sed -n 's/^project(zemta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version=${version%.0}
tag=${tag:-zemta:$version}

ctx=$(mktemp -d /tmp/zemta-image-XXXXXX)
trap 'rm -rf "$ctx"' EXIT
root=$ctx/root
# As the packages lay them down (prefix /usr, the library in its own
# folder); pages, units, completion and the defaults file are of no use in
# a container.
for component in lib server tools; do
  DESTDIR=$root cmake --install "$build" --prefix /usr --component $component --strip >/dev/null
done
rm -rf "$root/usr/share" "$root/usr/lib/systemd" "$root/etc/default" "$root/lib/systemd"
find "$root" -depth -type d -empty -delete

# The run-time libraries, at the paths the loader looks in, and the loader.
elves=$(find "$root" -type f -perm -u+x)
for f in $elves $(find "$root" -name '*.so*' -type f); do
  ldd "$f" | awk '/=> \// {print $3} /^\t\// {print $1}'
done | sort -u | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
# Each program starts inside the tree (it may then fail for want of a
# server, which is fine): a library the loader cannot find is the error.
if [ "$(id -u)" -eq 0 ]; then
  for f in $elves; do
    if timeout 5 chroot "$root" "${f#"$root"}" --version 2>&1 </dev/null | grep -q 'error while loading shared libraries'; then
      echo "image.sh: ${f#"$root"} lacks a library in the image" >&2
      exit 1
    fi
  done
fi
# zemtad's socket folder and where an engine mounts the state file.
mkdir -p "$root/run/zemta" "$root/etc/zemta" "$root/tmp"
chmod 1777 "$root/tmp"

cat >"$ctx/Containerfile" <<EOF
FROM scratch
COPY root/ /
LABEL org.opencontainers.image.title="zemta" \\
      org.opencontainers.image.version="$version" \\
      org.opencontainers.image.description="The ZEMTA software switch: zemtad and its tools"
# zemtad is process 1 and logs to standard error; SIGTERM stops it at once.
STOPSIGNAL SIGTERM
# Arguments given to the container replace CMD: "--version", or options of
# one's own. The rings are sized for a lab of many switches.
ENTRYPOINT ["/usr/sbin/zemtad"]
CMD ["--state-if-present", "/etc/zemta/state.json", "--ring-slots", "128"]
HEALTHCHECK --interval=2s --timeout=2s --start-period=1s --retries=30 CMD ["/usr/bin/zemta", "health"]
EOF
if [ $format = oci ]; then sed -i '/^HEALTHCHECK/d' "$ctx/Containerfile"; fi
echo "image.sh: building $tag with $engine ($format format)"
$engine build --quiet --format "$format" --network none -t "$tag" -f "$ctx/Containerfile" "$ctx" >/dev/null
size=$(du -sh "$root" | cut -f1)
echo "image.sh: built $tag ($size): $(cd "$root" && find . -type f | sed 's|^\./|/|' | sort | tr '\n' ' ')"
