#!/usr/bin/env bash
# The bill of materials of a release (SPDX 2.3, JSON) on standard output: the
# shipped files with their checksums, and what went into them as installed on
# this machine (compilers, the mingw-w64 runtime and libstdc++, jsoncpp, Boost),
# each with its Debian package and version. Called by tools/release.sh.
# usage: tools/release_sbom.sh ARTEFACT_DIR VERSION COMMIT
set -euo pipefail
dir=$1 version=$2 commit=$3

# JSON string contents: the names and versions here hold no quote or
# backslash, but are escaped all the same.
esc() { local s=${1//\\/\\\\}; s=${s//\"/\\\"}; printf '%s' "$s"; }
deb_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo NOASSERTION; }
deb_arch() { dpkg-query -W -f='${Architecture}' "$1" 2>/dev/null || echo all; }
package_of() { dpkg -S "$(readlink -f "$1")" 2>/dev/null | head -n 1 | cut -d: -f1; }

cc=i686-w64-mingw32-gcc-win32
cxx=i686-w64-mingw32-g++-win32
libstdcxx=$($cxx -print-file-name=libstdc++.a)
# SPDX id, name, Debian package, what it is (the version of the component itself).
components=(
  "gcc|$($cc -dumpfullversion) ($($cc --version | head -n 1))|$(package_of "$(command -v $cc)")|the C compiler"
  "gxx|$($cxx -dumpfullversion) ($($cxx --version | head -n 1))|$(package_of "$(command -v $cxx)")|the C++ compiler"
  "binutils|$(i686-w64-mingw32-ld --version | head -n 1)|$(package_of "$(command -v i686-w64-mingw32-ld)")|linker, assembler, objcopy"
  "mingw-w64-runtime|$(deb_version mingw-w64-i686-dev)|$(package_of /usr/i686-w64-mingw32/lib/libmsvcrt.a)|the mingw-w64 C runtime and Windows import libraries, linked statically"
  "libstdcxx|$($cxx -dumpfullversion)|$(package_of "$libstdcxx")|libstdc++ (win32 thread model), linked statically"
  "jsoncpp|1.9.5|libjsoncpp-dev|jsoncpp, cross-built by tools/setup.sh from Debian's source package libjsoncpp $(dpkg-query -W -f='${source:Version}' libjsoncpp-dev 2>/dev/null), linked statically"
  "boost|$(sed -n 's/^#define BOOST_LIB_VERSION "\(.*\)"/\1/p' /usr/include/boost/version.hpp | tr _ .)|$(package_of /usr/include/boost/version.hpp)|Boost headers (the thread library's statically initialised mutex)"
)

created=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%Y-%m-%dT%H:%M:%SZ)
echo "{"
echo "  \"spdxVersion\": \"SPDX-2.3\","
echo "  \"dataLicense\": \"CC0-1.0\","
echo "  \"SPDXID\": \"SPDXRef-DOCUMENT\","
echo "  \"name\": \"HaldenEntNetLogPlugin-$(esc "$version")\","
echo "  \"documentNamespace\": \"https://spdx.halden.invalid/HaldenEntNetLogPlugin/$(esc "$version")/$commit\","
echo "  \"creationInfo\": {\"created\": \"$created\", \"creators\": [\"Tool: tools/release.sh\"],"
echo "    \"comment\": \"Built from commit $commit; components as installed on the build machine (dpkg).\"},"
echo "  \"documentDescribes\": [\"SPDXRef-Package-HaldenEntNetLogPlugin\"],"
echo "  \"packages\": ["
echo "    {\"SPDXID\": \"SPDXRef-Package-HaldenEntNetLogPlugin\", \"name\": \"HaldenEntNetLogPlugin\","
echo "     \"versionInfo\": \"$(esc "$version")\", \"downloadLocation\": \"NOASSERTION\", \"filesAnalyzed\": true,"
echo "     \"packageVerificationCode\": {\"packageVerificationCodeValue\": \"$(
  cd "$dir" && for f in *.dll *.exe *.debug; do sha1sum "$f" | cut -d' ' -f1; done | sort | tr -d '\n' | sha1sum | cut -d' ' -f1)\"},"
echo "     \"licenseConcluded\": \"NOASSERTION\", \"licenseDeclared\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\","
echo "     \"sourceInfo\": \"git commit $commit\"}"
for c in "${components[@]}"; do
  IFS='|' read -r id ver pkg what <<<"$c"
  pkg=${pkg:-NOASSERTION}
  echo "   ,{\"SPDXID\": \"SPDXRef-Package-$id\", \"name\": \"$(esc "$pkg")\", \"versionInfo\": \"$(esc "$(deb_version "$pkg")")\","
  echo "     \"downloadLocation\": \"NOASSERTION\", \"filesAnalyzed\": false, \"supplier\": \"Organization: Debian\","
  echo "     \"licenseConcluded\": \"NOASSERTION\", \"licenseDeclared\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\","
  echo "     \"summary\": \"$(esc "$what")\", \"comment\": \"component version: $(esc "$ver")\","
  echo "     \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\","
  echo "       \"referenceLocator\": \"pkg:deb/debian/$(esc "$pkg")@$(esc "$(deb_version "$pkg")")?arch=$(deb_arch "$pkg")\"}]}"
done
echo "  ],"
echo "  \"files\": ["
sep=" "
for f in HaldenEntNetLogPlugin.dll whitelist-tool.exe HaldenEntNetLogPlugin.dll.debug whitelist-tool.exe.debug; do
  id=$(printf '%s' "$f" | tr -c 'A-Za-z0-9\n' '-')
  echo "   $sep{\"SPDXID\": \"SPDXRef-File-$id\", \"fileName\": \"./$f\","
  echo "     \"checksums\": [{\"algorithm\": \"SHA1\", \"checksumValue\": \"$(sha1sum "$dir/$f" | cut -d' ' -f1)\"},"
  echo "                   {\"algorithm\": \"SHA256\", \"checksumValue\": \"$(sha256sum "$dir/$f" | cut -d' ' -f1)\"}],"
  echo "     \"licenseConcluded\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\"}"
  sep=","
done
echo "  ],"
echo "  \"relationships\": ["
echo "    {\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \"relatedSpdxElement\": \"SPDXRef-Package-HaldenEntNetLogPlugin\"}"
for f in HaldenEntNetLogPlugin.dll whitelist-tool.exe HaldenEntNetLogPlugin.dll.debug whitelist-tool.exe.debug; do
  id=$(printf '%s' "$f" | tr -c 'A-Za-z0-9\n' '-')
  echo "   ,{\"spdxElementId\": \"SPDXRef-Package-HaldenEntNetLogPlugin\", \"relationshipType\": \"CONTAINS\", \"relatedSpdxElement\": \"SPDXRef-File-$id\"}"
done
for c in "${components[@]}"; do
  IFS='|' read -r id _ <<<"$c"
  case $id in
    gcc|gxx|binutils) rel=BUILD_TOOL_OF ;;
    *) rel=STATIC_LINK ;;
  esac
  if [ "$rel" = STATIC_LINK ]; then
    echo "   ,{\"spdxElementId\": \"SPDXRef-Package-HaldenEntNetLogPlugin\", \"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"SPDXRef-Package-$id\"}"
  else
    echo "   ,{\"spdxElementId\": \"SPDXRef-Package-$id\", \"relationshipType\": \"BUILD_TOOL_OF\", \"relatedSpdxElement\": \"SPDXRef-Package-HaldenEntNetLogPlugin\"}"
  fi
done
echo "  ]"
echo "}"
