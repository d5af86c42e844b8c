// Coordinates for the map's grid and readout: UTM zones, bands and
// conversions on the WGS84 ellipsoid, MGRS references, and the readout's
// texts.
//
// The projection is the transverse Mercator by Krüger's series to the
// sixth order in the third flattening n (Karney, "Transverse Mercator with
// an accuracy of a few nanometers", 2011): accurate to well under a
// millimetre within a zone and usable some way past its edges, which the
// UTM grid needs near a zone boundary.

const a = 6378137;
const f = 1 / 298.257223563;
const k0 = 0.9996;
const falseEasting = 500000;
const falseNorthingSouth = 10000000;

const n = f / (2 - f);
const e = Math.sqrt(f * (2 - f));
const n2 = n * n;
const n3 = n2 * n;
const n4 = n3 * n;
const n5 = n4 * n;
const n6 = n5 * n;
// The rectifying radius.
const A = a / (1 + n) * (1 + n2 / 4 + n4 / 64 + n6 / 256);

// The series' coefficients, from the conformal sphere to the projection
// (alpha) and back (beta), j = 1..6.
const alpha = [
  n / 2 - 2 / 3 * n2 + 5 / 16 * n3 + 41 / 180 * n4 - 127 / 288 * n5 +
      7891 / 37800 * n6,
  13 / 48 * n2 - 3 / 5 * n3 + 557 / 1440 * n4 + 281 / 630 * n5 -
      1983433 / 1935360 * n6,
  61 / 240 * n3 - 103 / 140 * n4 + 15061 / 26880 * n5 +
      167603 / 181440 * n6,
  49561 / 161280 * n4 - 179 / 168 * n5 + 6601661 / 7257600 * n6,
  34729 / 80640 * n5 - 3418889 / 1995840 * n6,
  212378941 / 319334400 * n6,
];
const beta = [
  n / 2 - 2 / 3 * n2 + 37 / 96 * n3 - 1 / 360 * n4 - 81 / 512 * n5 +
      96199 / 604800 * n6,
  1 / 48 * n2 + 1 / 15 * n3 - 437 / 1440 * n4 + 46 / 105 * n5 -
      1118711 / 3870720 * n6,
  17 / 480 * n3 - 37 / 840 * n4 - 209 / 4480 * n5 + 5569 / 90720 * n6,
  4397 / 161280 * n4 - 11 / 504 * n5 - 830251 / 7257600 * n6,
  4583 / 161280 * n5 - 108847 / 3991680 * n6,
  20648693 / 638668800 * n6,
];

const rad = Math.PI / 180;
const bands = "CDEFGHJKLMNPQRSTUVWX";
const rowLetters = "ABCDEFGHJKLMNPQRSTUV";
const columnSets = ["ABCDEFGH", "JKLMNPQR", "STUVWXYZ"];

// lon in [-180, 180).
function wrap(lon) {
  return ((lon + 180) % 360 + 360) % 360 - 180;
}

// The tangent of the conformal latitude for the tangent of the geodetic
// one.
function conformalTan(tau) {
  const sigma = Math.sinh(e * Math.atanh(e * tau / Math.hypot(1, tau)));
  return tau * Math.hypot(1, sigma) - sigma * Math.hypot(1, tau);
}

export function zoneFor(lat, lon) {
  lon = wrap(lon);
  let zone = Math.min(Math.floor((lon + 180) / 6) + 1, 60);
  if (lat >= 56 && lat < 64 && lon >= 3 && lon < 12) zone = 32;
  if (lat >= 72 && lat < 84 && lon >= 0 && lon < 42) {
    if (lon < 9) zone = 31;
    else if (lon < 21) zone = 33;
    else if (lon < 33) zone = 35;
    else zone = 37;
  }
  return zone;
}

export function centralMeridian(zone) {
  return (zone - 1) * 6 - 180 + 3;
}

export function bandFor(lat) {
  if (lat < -80 || lat > 84) return "";
  return bands[Math.min(Math.floor((lat + 80) / 8), 19)];
}

// {zone, north, easting, northing} of a point, in its own zone unless one
// is given.
export function forward(lat, lon, zone = zoneFor(lat, lon)) {
  const lam = wrap(lon - centralMeridian(zone)) * rad;
  const tauP = conformalTan(Math.tan(lat * rad));
  const xiP = Math.atan2(tauP, Math.cos(lam));
  const etaP = Math.asinh(Math.sin(lam) / Math.hypot(tauP, Math.cos(lam)));
  let xi = xiP;
  let eta = etaP;
  for (let j = 1; j <= 6; j++) {
    xi += alpha[j - 1] * Math.sin(2 * j * xiP) * Math.cosh(2 * j * etaP);
    eta += alpha[j - 1] * Math.cos(2 * j * xiP) * Math.sinh(2 * j * etaP);
  }
  const north = lat >= 0;
  return {
    zone,
    north,
    easting: falseEasting + k0 * A * eta,
    northing: k0 * A * xi + (north ? 0 : falseNorthingSouth),
  };
}

// {lat, lon} in degrees of a UTM position.
export function inverse(zone, north, easting, northing) {
  const xi = (northing - (north ? 0 : falseNorthingSouth)) / (k0 * A);
  const eta = (easting - falseEasting) / (k0 * A);
  let xiP = xi;
  let etaP = eta;
  for (let j = 1; j <= 6; j++) {
    xiP -= beta[j - 1] * Math.sin(2 * j * xi) * Math.cosh(2 * j * eta);
    etaP -= beta[j - 1] * Math.cos(2 * j * xi) * Math.sinh(2 * j * eta);
  }
  const tauP = Math.sin(xiP) / Math.hypot(Math.sinh(etaP), Math.cos(xiP));
  const lam = Math.atan2(Math.sinh(etaP), Math.cos(xiP));
  // The geodetic latitude's tangent from the conformal one, by Newton's
  // method.
  const e2m = 1 - e * e;
  let tau = tauP;
  for (let i = 0; i < 8; i++) {
    const tauI = conformalTan(tau);
    const step = (tauP - tauI) / Math.hypot(1, tauI) *
        (1 + e2m * tau * tau) / (e2m * Math.hypot(1, tau));
    tau += step;
    if (!(Math.abs(step) >= 1e-15)) break;
  }
  return {
    lat: Math.atan(tau) / rad,
    lon: wrap(centralMeridian(zone) + lam / rad),
  };
}

// The MGRS reference of a point with digits per axis (5: one metre), or ""
// outside the bands (beyond 84° N and 80° S).
export function mgrs(lat, lon, digits = 5) {
  const band = bandFor(lat);
  if (band === "") return "";
  const p = forward(lat, lon);
  const column = Math.floor(p.easting / 100000);
  let row = Math.floor(p.northing / 100000) % 20;
  if (p.zone % 2 === 0) row = (row + 5) % 20;
  const letters = columnSets[(p.zone - 1) % 3][column - 1] + rowLetters[row];
  const cut = (v) => String(Math.floor((v % 100000) / 10 ** (5 - digits)))
                         .padStart(digits, "0");
  return `${p.zone}${band}${letters}${cut(p.easting)}${cut(p.northing)}`;
}

// "32V 297351 E 6655205 N": zone, band (or N or S by hemisphere outside
// the bands), easting and northing to the metre.
export function utmString(lat, lon) {
  const p = forward(lat, lon);
  const band = bandFor(lat) || (p.north ? "N" : "S");
  return `${p.zone}${band} ${Math.round(p.easting)} E ` +
      `${Math.round(p.northing)} N`;
}

// "60.00000° N, 5.00000° E".
export function ddString(lat, lon) {
  lon = wrap(lon);
  return `${Math.abs(lat).toFixed(5)}° ${lat < 0 ? "S" : "N"}, ` +
      `${Math.abs(lon).toFixed(5)}° ${lon < 0 ? "W" : "E"}`;
}
