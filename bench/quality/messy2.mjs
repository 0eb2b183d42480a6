// The second messy set (`--set messy2`): the persons, sources and changes of messy.mjs, and what
// large customer files hold on top of them:
//
// - fourteen countries, persons living in a few towns each (postal codes of one town a digit or two
//   apart, streets shared), a big city written in another language or with its district;
// - e-mail addresses at a few large providers in the usual patterns (first.last, first_last,
//   firstlast, first name and the last name's initial, ...): namesakes get addresses one or two
//   edits apart; dots a provider ignores left out or added, its other domain;
// - households: partners at one address sharing one e-mail address and the landline; a parent
//   and a child of the same name at one address;
// - placeholder birth dates (1 January of the year) and a day one off;
// - address slips (a street mistyped, another house number, postal code forms such as D-10115 or
//   ZIP+4);
// - up to nine records per person, and 1 to 5 changes on a further record (35 % none), name
//   typos on about one record in six, the first letter included.
//
// Each line is {"person", "changes", "source", "group", "record"} as in messy.mjs.
import {
  fakerAR, fakerDE, fakerEL, fakerEN_CA, fakerEN_US, fakerES, fakerFR, fakerIT, fakerNL, fakerPL, fakerPT_BR, fakerRU,
  fakerTR, fakerUK,
} from '@faker-js/faker';
import { ARABIC, Rng, birthDateFrom } from './changes.mjs';
import {
  ARABIC_FIRST, ARABIC_LAST, COMMON_FIRST, DOB_CONFLICTS, HABITS, MESSY_CHANGES, PHONE_STYLES, SOURCES, SOURCE_WEIGHTS,
  WORK_DOMAINS, applyChanges, clone, digits, fold, isoParts, latinName, middleNameIn, nativeNames, newNumber, pickWeighted,
  pushPerson, sourceStyle, submissionOrder, withDate, writePhone,
} from './messy.mjs';

// Per country: faker locale, share of persons, box for positions, the country as written (two- and
// three-letter code, English name, own name), mail providers, postal code form, big cities.
// A city is [name, other name or '', districts, postal code prefix].
const COUNTRIES = {
  US: {
    faker: fakerEN_US, weight: 0.22, lat: [30, 47], lng: [-122, -75], names: ['US', 'USA', 'United States', 'United States'],
    mail: ['gmail.com', 'yahoo.com', 'outlook.com', 'hotmail.com', 'icloud.com', 'aol.com'], postal: 'us', numberFirst: true,
    cities: [['New York', 'NYC', ['Manhattan', 'Brooklyn'], '100'], ['Chicago', '', [], '606'], ['Houston', '', [], '770'], ['Phoenix', '', [], '850']],
  },
  CA: {
    faker: fakerEN_CA, weight: 0.05, lat: [43, 53], lng: [-123, -63], names: ['CA', 'CAN', 'Canada', 'Canada'],
    mail: ['gmail.com', 'hotmail.com', 'yahoo.ca', 'outlook.com'], postal: 'ca', numberFirst: true,
    cities: [['Toronto', '', ['Scarborough', 'North York'], 'M4'], ['Montréal', 'Montreal', ['Verdun'], 'H2'], ['Vancouver', '', [], 'V6'], ['Calgary', '', [], 'T2']],
  },
  DE: {
    faker: fakerDE, weight: 0.14, lat: [47.5, 54.5], lng: [6.5, 14.5], names: ['DE', 'DEU', 'Germany', 'Deutschland'],
    mail: ['gmail.com', 'web.de', 'gmx.de', 't-online.de', 'googlemail.com'], postal: 'de', letter: 'D',
    cities: [['Berlin', '', ['Mitte', 'Spandau', 'Neukölln'], '10'], ['München', 'Munich', ['Schwabing', 'Pasing'], '80'], ['Köln', 'Cologne', ['Ehrenfeld', 'Deutz'], '50'], ['Hamburg', '', ['Altona', 'Eimsbüttel'], '22']],
  },
  NL: {
    faker: fakerNL, weight: 0.05, lat: [51, 53.3], lng: [3.5, 7], names: ['NL', 'NLD', 'Netherlands', 'Nederland'],
    mail: ['gmail.com', 'ziggo.nl', 'kpnmail.nl', 'hotmail.com', 'outlook.com'], postal: 'nl', letter: 'NL',
    cities: [['Amsterdam', '', ['Noord', 'Zuid'], '10'], ['Rotterdam', '', ['Delfshaven'], '30'], ['Den Haag', 'The Hague', ['Scheveningen'], '25'], ['Utrecht', '', [], '35']],
  },
  FR: {
    faker: fakerFR, weight: 0.08, lat: [43.5, 50.5], lng: [-1, 7], names: ['FR', 'FRA', 'France', 'France'],
    mail: ['gmail.com', 'orange.fr', 'free.fr', 'laposte.net', 'hotmail.fr'], postal: 'de', letter: 'F', numberFirst: true,
    cities: [['Paris', '', ['15e', '11e', '18e'], '75'], ['Lyon', 'Lyons', ['3e'], '69'], ['Marseille', 'Marseilles', ['8e'], '13'], ['Toulouse', '', [], '31']],
  },
  IT: {
    faker: fakerIT, weight: 0.06, lat: [38, 46], lng: [8, 16], names: ['IT', 'ITA', 'Italy', 'Italia'],
    mail: ['gmail.com', 'libero.it', 'virgilio.it', 'hotmail.it'], postal: 'de', letter: 'I',
    cities: [['Roma', 'Rome', ['Trastevere'], '00'], ['Milano', 'Milan', ['Brera'], '20'], ['Napoli', 'Naples', [], '80'], ['Torino', 'Turin', [], '10']],
  },
  ES: {
    faker: fakerES, weight: 0.07, lat: [37, 43], lng: [-7.5, 2.5], names: ['ES', 'ESP', 'Spain', 'España'],
    mail: ['gmail.com', 'hotmail.es', 'yahoo.es', 'outlook.es'], postal: 'de', letter: 'E',
    cities: [['Madrid', '', ['Chamberí', 'Salamanca'], '28'], ['Barcelona', '', ['Gràcia'], '08'], ['Sevilla', 'Seville', [], '41'], ['València', 'Valencia', [], '46']],
  },
  PL: {
    faker: fakerPL, weight: 0.06, lat: [49.5, 54.5], lng: [14.5, 23.5], names: ['PL', 'POL', 'Poland', 'Polska'],
    mail: ['gmail.com', 'wp.pl', 'onet.pl', 'interia.pl', 'o2.pl'], postal: 'pl', letter: 'PL',
    cities: [['Warszawa', 'Warsaw', ['Mokotów', 'Wola'], '0'], ['Kraków', 'Cracow', ['Podgórze'], '3'], ['Łódź', 'Lodz', [], '9'], ['Wrocław', 'Breslau', [], '5']],
  },
  TR: {
    faker: fakerTR, weight: 0.05, lat: [36.5, 41.5], lng: [27, 43], names: ['TR', 'TUR', 'Turkey', 'Türkiye'],
    mail: ['gmail.com', 'hotmail.com', 'yandex.com.tr', 'outlook.com'], postal: 'de', letter: 'TR',
    cities: [['İstanbul', 'Istanbul', ['Kadıköy', 'Beşiktaş'], '34'], ['Ankara', '', ['Çankaya'], '06'], ['İzmir', 'Izmir', [], '35'], ['Bursa', '', [], '16']],
  },
  GR: {
    faker: fakerEL, weight: 0.04, lat: [35.5, 41], lng: [20.5, 26], names: ['GR', 'GRC', 'Greece', 'Ελλάδα'], native: 'el',
    mail: ['gmail.com', 'yahoo.gr', 'hotmail.com', 'otenet.gr'], postal: 'gr', letter: 'GR',
    cities: [['Athens', 'Athina', ['Kifisia', 'Glyfada'], '1'], ['Thessaloniki', 'Salonica', [], '5'], ['Patras', 'Patra', [], '2'], ['Heraklion', 'Iraklio', [], '7']],
  },
  RU: {
    faker: fakerRU, weight: 0.05, lat: [45, 60], lng: [30, 60], names: ['RU', 'RUS', 'Russia', 'Россия'], native: 'ru',
    mail: ['mail.ru', 'yandex.ru', 'gmail.com', 'rambler.ru', 'bk.ru'], postal: 'ru',
    cities: [['Москва', 'Moscow', ['Хамовники'], '119'], ['Санкт-Петербург', 'Saint Petersburg', [], '190'], ['Новосибирск', 'Novosibirsk', [], '630'], ['Екатеринбург', 'Yekaterinburg', [], '620']],
  },
  UA: {
    faker: fakerUK, weight: 0.04, lat: [45.5, 52], lng: [23, 39], names: ['UA', 'UKR', 'Ukraine', 'Україна'], native: 'uk',
    mail: ['ukr.net', 'gmail.com', 'i.ua', 'meta.ua'], postal: 'de',
    cities: [['Київ', 'Kyiv', ['Оболонь'], '02'], ['Харків', 'Kharkiv', [], '61'], ['Одеса', 'Odesa', [], '65'], ['Львів', 'Lviv', [], '79']],
  },
  BR: {
    faker: fakerPT_BR, weight: 0.05, lat: [-30, -5], lng: [-55, -35], names: ['BR', 'BRA', 'Brazil', 'Brasil'],
    mail: ['gmail.com', 'hotmail.com', 'uol.com.br', 'bol.com.br', 'yahoo.com.br'], postal: 'br',
    cities: [['São Paulo', 'Sao Paulo', ['Moema', 'Pinheiros'], '04'], ['Rio de Janeiro', '', ['Copacabana'], '22'], ['Belo Horizonte', '', [], '30'], ['Brasília', 'Brasilia', [], '70']],
  },
  AE: {
    faker: fakerAR, weight: 0.04, lat: [24, 25.5], lng: [54, 56], names: ['AE', 'ARE', 'United Arab Emirates', 'الإمارات'],
    mail: ['gmail.com', 'hotmail.com', 'yahoo.com', 'outlook.com'], postal: 'none', arabic: true,
    cities: [['Dubai', 'دبي', ['Deira', 'Jumeirah'], ''], ['Abu Dhabi', 'أبو ظبي', [], ''], ['Sharjah', 'الشارقة', [], '']],
  },
};
// Small towns per country, besides its big cities, made from the country's locale.
const SMALL_TOWNS = 8;
// Providers that ignore dots in the local part, and their other domain.
const DOTLESS = new Set(['gmail.com', 'googlemail.com']);
const DOMAIN_SLIPS = {
  'gmail.com': ['gmial.com', 'gmail.co', 'gmai.com', 'gamil.com'], 'hotmail.com': ['hotmial.com', 'hotmail.co', 'hotmai.com'],
  'yahoo.com': ['yaho.com', 'yahoo.co'], 'outlook.com': ['outlok.com', 'outlook.co'], 'web.de': ['web.com', 'wed.de'],
  'gmx.de': ['gmx.com', 'gmx.net'], 'mail.ru': ['mail.ry', 'mai.ru'], 'orange.fr': ['orage.fr', 'orange.com'],
};
const ARABIC_PARTICLE_SHARE = 0.5;
// More Arabic names for persons in the Emirates (with the messy set's), and their script.
const ARABIC_MORE = {
  male: { Abdullah: 'عبدالله', Hamza: 'حمزة', Tariq: 'طارق', Saeed: 'سعيد', Rashid: 'راشد', Faisal: 'فيصل', Majid: 'ماجد', Sultan: 'سلطان', Nasser: 'ناصر', Walid: 'وليد', Yousef: 'يوسف', Bilal: 'بلال' },
  female: { Mariam: 'مريم', Noura: 'نورة', Hessa: 'حصة', Amira: 'أميرة', Salma: 'سلمى', Reem: 'ريم', Latifa: 'لطيفة', Dana: 'دانة', Shamma: 'شما', Hind: 'هند' },
  last: { Mazrouei: 'مزروعي', Nuaimi: 'نعيمي', Suwaidi: 'سويدي', Shamsi: 'شامسي', Qasimi: 'قاسمي', Falasi: 'فلاسي', Mheiri: 'مهيري', Hashimi: 'هاشمي', Kaabi: 'كعبي', Marri: 'مري', Zaabi: 'زعابي', Ketbi: 'كتبي', Dhaheri: 'ظاهري', Ameri: 'عامري', Mansoori: 'منصوري', Hammadi: 'حمادي', Jaber: 'جابر', Othman: 'عثمان', Bakr: 'بكر', Qubaisi: 'قبيسي' },
};
const ARABIC2 = { ...ARABIC, ...ARABIC_MORE.male, ...ARABIC_MORE.female, ...ARABIC_MORE.last };

function townCode(rng, country, prefix) {
  switch (COUNTRIES[country].postal) {
    case 'us': return prefix + digits(rng, 5 - prefix.length);
    case 'ca': return `${prefix}${rng.pick('ABCEGHJKLMNPRSTVXY')} ${digits(rng, 1)}${rng.pick('ABCEGHJKLMNPRSTVXY')}${digits(rng, 1)}`;
    case 'nl': return `${prefix}${digits(rng, 4 - prefix.length)} ${rng.pick('ABCDEGHJKLMNPRSTVXZ')}${rng.pick('ABCDEGHJKLMNPRSTVXZ')}`;
    case 'pl': {
      const d = prefix + digits(rng, 5 - prefix.length);
      return `${d.slice(0, 2)}-${d.slice(2)}`;
    }
    case 'gr': {
      const d = prefix + digits(rng, 5 - prefix.length);
      return `${d.slice(0, 3)} ${d.slice(3)}`;
    }
    case 'ru': return prefix + digits(rng, 6 - prefix.length);
    case 'br': {
      const d = prefix + digits(rng, 8 - prefix.length);
      return `${d.slice(0, 5)}-${d.slice(5)}`;
    }
    case 'none': return '';
    default: return prefix + digits(rng, 5 - prefix.length);
  }
}

// A town: its codes are one base code with one or two of its last digits changed, so that most
// codes of a town are a digit or two apart; its streets are shared by its people.
function makeTown(rng, country, [name, other, districts, prefix], big) {
  const c = COUNTRIES[country];
  const base = townCode(rng, country, prefix);
  const codes = [base];
  const slots = [...base].map((ch, i) => (/\d/.test(ch) ? i : -1)).filter((i) => i >= 0).slice(-2);
  for (let k = 1; k < (big ? 12 : 4) && base; k++) {
    const chars = [...base];
    for (const i of slots) if (rng.chance(0.6)) chars[i] = String(rng.int(10));
    if (!codes.includes(chars.join(''))) codes.push(chars.join(''));
  }
  const streets = Array.from({ length: big ? 40 : 12 }, () => c.faker.location.street());
  return {
    country, name, other, districts, codes, streets, weight: big ? 4 : 1,
    lat: c.lat[0] + rng.float() * (c.lat[1] - c.lat[0]), lng: c.lng[0] + rng.float() * (c.lng[1] - c.lng[0]),
  };
}

function makeTowns(rng) {
  const towns = {};
  for (const [code, c] of Object.entries(COUNTRIES)) {
    towns[code] = c.cities.map((city) => makeTown(rng, code, city, true));
    for (let i = 0; i < SMALL_TOWNS; i++) {
      const prefix = c.postal === 'none' ? '' : c.postal === 'ca' ? c.cities[0][3][0] + String(rng.int(10))
        : c.postal === 'nl' ? String(1 + rng.int(9)) : String(rng.int(10));
      towns[code].push(makeTown(rng, code, [c.faker.location.city(), '', [], prefix], false));
    }
  }
  return towns;
}

function houseNumber(rng) {
  return String(1 + Math.floor(rng.float() ** 2 * 180));
}

function newAddress(rng, person) {
  const c = COUNTRIES[person.country];
  const list = person.towns[person.country];
  const town = pickWeighted(rng, list, list.map((t) => t.weight / list.reduce((a, x) => a + x.weight, 0)));
  const street = rng.pick(town.streets);
  const number = houseNumber(rng);
  return {
    street: c.numberFirst ? `${number} ${street}` : `${street} ${number}`,
    postalCode: town.codes.length ? rng.pick(town.codes) : '',
    city: town.name,
    country: person.country,
    town,
    lat: (town.lat + (rng.float() - 0.5) * 0.08).toFixed(5),
    lng: (town.lng + (rng.float() - 0.5) * 0.08).toFixed(5),
  };
}

const dateOfBirth = (rng) => birthDateFrom(rng, 1935);

// Names as in messy.mjs; Dutch, Italian and Portuguese names come with their particles, Arabic
// names in the Emirates often with "Al".
function names(rng, person) {
  const c = COUNTRIES[person.country];
  let origin = c.native;
  if (!origin && ['US', 'DE', 'CA'].includes(person.country) && rng.chance(0.06)) origin = rng.pick(['ru', 'uk', 'el']);
  if (origin) {
    nativeNames(rng, person, origin);
    return;
  }
  if (c.arabic || rng.chance(0.05)) {
    person.firstName = rng.pick(c.arabic ? [...ARABIC_FIRST[person.sex], ...Object.keys(ARABIC_MORE[person.sex])] : ARABIC_FIRST[person.sex]);
    person.lastName = rng.pick(c.arabic ? [...ARABIC_LAST, ...Object.keys(ARABIC_MORE.last)] : ARABIC_LAST);
    if (c.arabic && rng.chance(ARABIC_PARTICLE_SHARE)) person.particle = rng.pick(['Al ', 'Al-', 'al-']);
    return;
  }
  const f = c.faker;
  person.firstName = ['US', 'CA'].includes(person.country) && rng.chance(0.4) ? rng.pick(COMMON_FIRST[person.sex]) : f.person.firstName(person.sex);
  person.lastName = f.person.lastName(person.sex);
  if (person.sex === 'female' && rng.chance(0.2)) person.maidenName = f.person.lastName('female');
  if (rng.chance(0.2)) person.middleName = f.person.firstName(person.sex);
}

function lastNameOf(person) {
  return person.particle ? `${person.particle}${person.lastName}` : person.lastName;
}

// The local parts people choose, most often first.last; the year of birth or a number is added
// where the address is taken.
function localPart(rng, first, last, year) {
  const f = fold(first), l = fold(last);
  if (!f || !l) return f || l || 'mail';
  const patterns = [`${f}.${l}`, `${f}.${l}`, `${f}_${l}`, `${f}${l}`, `${f}${l[0]}`, `${f[0]}${l}`, `${f[0]}.${l}`,
    `${l}.${f}`, `${f}.${l}${year.slice(2)}`, `${f}${year}`];
  return rng.pick(patterns);
}

function takeEmail(rng, taken, local, domain) {
  let email = `${local}@${domain}`;
  while (taken.has(email.replace(/\./g, '').replace('googlemail', 'gmail'))) email = `${local}${rng.int(rng.chance(0.5) ? 100 : 1000)}@${domain}`;
  taken.add(email.replace(/\./g, '').replace('googlemail', 'gmail'));
  return email;
}

function makePerson(rng, id, ctx, country) {
  const person = { id, taken: ctx.taken, towns: ctx.towns };
  person.country = country ?? pickWeighted(rng, Object.keys(COUNTRIES), Object.values(COUNTRIES).map((c) => c.weight));
  person.sex = rng.chance(0.5) ? 'female' : 'male';
  names(rng, person);
  person.dateOfBirth = dateOfBirth(rng);
  person.address = newAddress(rng, person);
  person.mobile = newNumber2(rng, person.country, true);
  person.landline = newNumber2(rng, person.country, false);
  setEmails(rng, person);
  return person;
}

function setEmails(rng, person) {
  const c = COUNTRIES[person.country];
  const domain = rng.chance(0.85) ? pickWeighted(rng, c.mail, c.mail.map((_, i) => 2 ** -i / c.mail.reduce((a, __, j) => a + 2 ** -j, 0)))
    : rng.pick(['mail.example', 'post.example', 'inbox.example']);
  person.email = takeEmail(rng, person.taken, localPart(rng, person.firstName, person.lastName, person.dateOfBirth.slice(0, 4)), domain);
  person.workEmail = rng.chance(0.3) ? takeEmail(rng, person.taken, `${fold(person.firstName)[0] ?? 'x'}${fold(person.lastName)}`, rng.pick(WORK_DOMAINS)) : undefined;
}

// Numbers of the countries messy.mjs does not have; the others as there.
function newNumber2(rng, country, mobile) {
  switch (country) {
    case 'CA': return { cc: '1', trunk: '', groups: [rng.pick(['416', '514', '604', '403', '613', '647']), String(200 + rng.int(800)), digits(rng, 4)] };
    case 'NL': return mobile ? { cc: '31', trunk: '0', groups: ['6', digits(rng, 2), digits(rng, 2), digits(rng, 2), digits(rng, 2)] }
      : { cc: '31', trunk: '0', groups: [rng.pick(['20', '10', '30', '70']), digits(rng, 3), digits(rng, 4)] };
    case 'IT': return mobile ? { cc: '39', trunk: '', groups: [`3${rng.int(5)}${rng.int(10)}`, digits(rng, 3), digits(rng, 4)] }
      : { cc: '39', trunk: '', groups: [rng.pick(['06', '02', '081', '011']), digits(rng, 3), digits(rng, 4)] };
    case 'BR': return mobile ? { cc: '55', trunk: '', groups: [rng.pick(['11', '21', '31', '61']), `9${digits(rng, 4)}`, digits(rng, 4)] }
      : { cc: '55', trunk: '', groups: [rng.pick(['11', '21', '31', '61']), String(2 + rng.int(4)) + digits(rng, 3), digits(rng, 4)] };
    case 'AE': return mobile ? { cc: '971', trunk: '0', groups: [`5${rng.pick(['0', '2', '5', '6'])}`, digits(rng, 3), digits(rng, 4)] }
      : { cc: '971', trunk: '0', groups: [rng.pick(['2', '4', '6']), digits(rng, 3), digits(rng, 4)] };
    default: return newNumber(rng, country, mobile);
  }
}

// A postal code as a source writes it: billing of the US often with ZIP+4.
function postalAsWritten(rng, a, source) {
  if (source === 'billing' && a.country === 'US' && a.postalCode && rng.chance(0.5)) return `${a.postalCode}-${digits(rng, 4)}`;
  return a.postalCode;
}

function writtenAddress(rng, a, source) {
  const h = HABITS[source];
  const country = COUNTRIES[a.country].names[h.country];
  const postalCode = postalAsWritten(rng, a, source);
  // A city of a name in another script: the legacy system keeps it so, others often in Latin letters.
  const city = source !== 'legacy' && a.town.other && /[^\x00-\u024f]/.test(a.city) && rng.chance(0.5) ? a.town.other : a.city;
  if (h.address === 'full') {
    const out = { street: a.street, city, country };
    if (postalCode) out.postalCode = postalCode;
    if (rng.chance(0.7)) Object.assign(out, { lat: a.lat, lng: a.lng });
    return out;
  }
  if (h.address === 'little') return rng.chance(0.5) && postalCode ? { postalCode, country } : { city, country };
  return {};
}

function sourceRecord(rng, person, source) {
  const h = HABITS[source];
  const r = {};
  const nativeScript = (person.language && h.native && rng.chance(0.7)) || (COUNTRIES[person.country].arabic && h.native && rng.chance(0.5));
  if (nativeScript && person.language) {
    r.firstName = person.nativeFirst;
    r.lastName = person.nativeLast;
  } else if (nativeScript && ARABIC2[person.firstName] && ARABIC2[person.lastName]) {
    r.firstName = ARABIC2[person.firstName];
    r.lastName = person.particle ? `ال${ARABIC2[person.lastName]}` : ARABIC2[person.lastName];
  } else {
    r.firstName = person.firstName;
    r.lastName = lastNameOf(person);
    if (person.middleName && rng.chance(0.3)) r.firstName = `${person.firstName} ${person.middleName}`;
    if (person.maidenName && rng.chance(0.5)) r.lastName = rng.chance(0.5) ? `${person.lastName}-${person.maidenName}` : person.maidenName;
    if (person.suffix && rng.chance(0.4)) r.lastName = `${r.lastName} ${person.suffix}`;
  }
  if (h.firstOnly && !rng.chance(0.3)) delete r.lastName;
  if (rng.chance(h.dob)) r.dateOfBirth = person.dateOfBirth;
  const email = person.sharedEmail && rng.chance(0.6) ? person.sharedEmail : person.email;
  if (rng.chance(h.email)) r.email = email;
  writePhone(rng, r, person, source);
  r.address = writtenAddress(rng, person.address, source);
  return r;
}


const KEYBOARD_ROWS = ['qwertyuiop', 'asdfghjkl', 'zxcvbnm'];
function neighbour(rng, ch) {
  const lower = ch.toLowerCase();
  for (const row of KEYBOARD_ROWS) {
    const i = row.indexOf(lower);
    if (i < 0) continue;
    const near = [row[i - 1], row[i + 1]].filter(Boolean);
    const got = rng.pick(near);
    return ch === lower ? got : got.toUpperCase();
  }
  return null;
}

// One slip in a word: a neighbouring key, a letter left out, doubled or exchanged with the next;
// any letter, the first too.
function slip(rng, word) {
  if (!word || word.length < 3 || !/^[A-Za-z]/.test(word)) return null;
  const i = rng.chance(0.12) ? 0 : 1 + rng.int(word.length - 1);
  let out;
  switch (rng.int(4)) {
    case 0: {
      const n = neighbour(rng, word[i]);
      if (!n) return null;
      out = word.slice(0, i) + n + word.slice(i + 1);
      break;
    }
    case 1: out = word.slice(0, i) + word.slice(i + 1); break;
    case 2: out = word.slice(0, i) + word[i] + word.slice(i); break;
    default:
      if (i + 1 >= word.length || word[i] === word[i + 1]) return null;
      out = word.slice(0, i) + word[i + 1] + word[i] + word.slice(i + 2);
  }
  if (i === 0 && out[0]) out = out[0].toUpperCase() + out.slice(1);
  return out === word ? null : out;
}

function nameTypo(record, rng, field) {
  const name = record[field];
  if (!latinName(name)) return null;
  const changed = slip(rng, name);
  if (!changed) return null;
  const out = clone(record);
  out[field] = changed;
  return out;
}

const typoAnywhere = (record, rng) => nameTypo(record, rng, rng.chance(0.5) ? 'firstName' : 'lastName');
function bothTypos(record, rng) {
  const a = nameTypo(record, rng, 'firstName');
  return a && nameTypo(a, rng, 'lastName');
}

// A placeholder: 1 January of the year of birth, where the day was not known.
function dobPlaceholder(record) {
  const p = isoParts(record);
  return p ? withDate(record, p[1], '01', '01') : null;
}

// The day one off (the 19th for the 20th, the 9th for the 10th).
function dobDay(record, rng) {
  const p = isoParts(record);
  if (!p) return null;
  const d = Number(p[3]) + (rng.chance(0.5) ? 1 : -1);
  return withDate(record, p[1], p[2], String(d).padStart(2, '0'));
}

function hasStreet(record) {
  return Boolean(record.address?.street);
}

function streetTypo(record, rng) {
  if (!hasStreet(record)) return null;
  const words = record.address.street.split(' ');
  const at = words.findIndex((w) => /^[A-Za-zÀ-ž]{4,}$/.test(w));
  if (at < 0) return null;
  const changed = slip(rng, words[at]);
  if (!changed) return null;
  words[at] = changed;
  const out = clone(record);
  out.address.street = words.join(' ');
  return out;
}

// Another house number: a digit slip, a letter added, a flat added.
function houseNumberSlip(record, rng) {
  if (!hasStreet(record)) return null;
  const m = /\d+/.exec(record.address.street);
  if (!m) return null;
  const n = m[0];
  const forms = [n + rng.pick(['a', 'b', 'A']), String(Number(n) + rng.pick([1, -1, 2, 10]))];
  if (m.index > 0) forms.push(`${n}, ${rng.pick(['Whg.', 'Apt', 'Flat'])} ${1 + rng.int(20)}`);
  const changed = rng.pick(forms);
  if (changed === '0' || changed.startsWith('-')) return null;
  const out = clone(record);
  out.address.street = record.address.street.slice(0, m.index) + changed + record.address.street.slice(m.index + n.length);
  return out;
}

// The postal code in another form: the country's letter before it (D-10115), ZIP+4, without its
// space or in small letters.
function postalForm(record, rng, person) {
  const code = record.address?.postalCode;
  if (!code) return null;
  const c = COUNTRIES[person.address.country];
  const forms = [];
  if (c.letter) forms.push(`${c.letter}-${code}`, `${c.letter} ${code}`);
  if (c.postal === 'us' && /^\d{5}$/.test(code)) forms.push(`${code}-${digits(rng, 4)}`, `${code}${digits(rng, 4)}`);
  if (/\s/.test(code)) forms.push(code.replace(/\s/g, ''));
  if (/[A-Z]/.test(code)) forms.push(code.toLowerCase());
  if (forms.length === 0) return null;
  const out = clone(record);
  out.address.postalCode = rng.pick(forms);
  return out;
}

// The city in another language or with its district.
function cityOther(record, rng, person) {
  const city = record.address?.city;
  const town = person.address.town;
  if (!city || city.toLowerCase() !== town.name.toLowerCase()) return null;
  const forms = [];
  if (town.other) forms.push(town.other);
  for (const d of town.districts) forms.push(`${town.name}-${d}`, `${town.name} ${d}`, `${town.name} (${d})`);
  if (forms.length === 0) return null;
  const out = clone(record);
  out.address.city = rng.pick(forms);
  return out;
}

// Dots a provider ignores taken out or put in, or its other domain.
function emailDots(record, rng) {
  const email = record.email;
  if (!email) return null;
  const at = email.indexOf('@');
  const local = email.slice(0, at), domain = email.slice(at + 1).toLowerCase();
  if (!DOTLESS.has(domain)) return null;
  const forms = [`${local.replace(/\./g, '')}@${domain}`, `${local}@${domain === 'gmail.com' ? 'googlemail.com' : 'gmail.com'}`];
  if (!local.includes('.') && local.length > 4) {
    const i = 2 + rng.int(local.length - 3);
    forms.push(`${local.slice(0, i)}.${local.slice(i)}@${domain}`);
  }
  const changed = rng.pick(forms);
  if (changed === email) return null;
  const out = clone(record);
  out.email = changed;
  return out;
}

function emailDomain2(record, rng, person, _, source) {
  if (!record.email || source === 'newsletter') return null;
  const at = record.email.indexOf('@');
  const slips = DOMAIN_SLIPS[record.email.slice(at + 1).toLowerCase()];
  if (!slips) return null;
  const out = clone(record);
  out.email = `${record.email.slice(0, at + 1)}${rng.pick(slips)}`;
  return out;
}

// The household's shared address on a record of one of its members.
function sharedEmail(record, rng, person) {
  if (!person.sharedEmail || record.email === person.sharedEmail) return null;
  const out = clone(record);
  out.email = person.sharedEmail;
  return out;
}

const middleName = middleNameIn(COUNTRIES);

function marriedName(record, rng, person) {
  if (person.sex !== 'female' || person.language || !latinName(record.lastName) || COUNTRIES[person.country].native || COUNTRIES[person.country].arabic) return null;
  const other = COUNTRIES[person.country].faker.person.lastName('female');
  const out = clone(record);
  out.lastName = rng.chance(0.5) ? other : `${record.lastName}-${other}`;
  return out;
}

function movedAway(record, rng, person, _, source) {
  if (source === 'newsletter') return null;
  person.movedTo ??= newAddress(rng, person);
  const out = clone(record);
  out.address = writtenAddress(rng, person.movedTo, source);
  return out;
}

// The kinds of change and how often each is drawn: name typos are common in these files.
const CHANGES2 = {
  ...MESSY_CHANGES, emailDomain: emailDomain2, middleName, marriedName, moved: movedAway,
  typo: typoAnywhere, bothTypos, dobPlaceholder, dobDay, streetTypo, houseNumber: houseNumberSlip, postalForm, cityOther,
  emailDots, sharedEmail,
};
const WEIGHTS = { typo: 7, bothTypos: 1.5, ocr: 1.5, dobPlaceholder: 1.5, dobDay: 1.5, streetTypo: 2, houseNumber: 1.5, postalForm: 2, cityOther: 2, emailDots: 2, sharedEmail: 2, initial: 1.5, firstMissing: 1.5 };
const KINDS = Object.keys(CHANGES2);
const KIND_WEIGHTS = (() => {
  const w = KINDS.map((k) => WEIGHTS[k] ?? 1);
  const total = w.reduce((a, x) => a + x, 0);
  return w.map((x) => x / total);
})();
const DOB_CONFLICTS2 = new Set([...DOB_CONFLICTS, 'dobPlaceholder', 'dobDay']);

function changeCount(rng) {
  if (rng.chance(0.35)) return 0;
  return pickWeighted(rng, [1, 2, 3, 4, 5], [0.45, 0.27, 0.15, 0.08, 0.05]);
}

function furtherRecord(rng, person, source) {
  const record = sourceRecord(rng, person, source);
  const want = changeCount(rng);
  return applyChanges(rng, CHANGES2, { record, want, tries: 40, pick: () => pickWeighted(rng, KINDS, KIND_WEIGHTS), person, newAddress, source });
}

function addPerson(rng, out, person, label) {
  const records = [];
  const source = pickWeighted(rng, SOURCES, SOURCE_WEIGHTS);
  records.push({ record: sourceRecord(rng, person, source), changes: [label], source });
  if (rng.chance(0.45)) {
    const further = pickWeighted(rng, [1, 2, 3, 4, 5, 6, 7, 8], [0.34, 0.22, 0.15, 0.1, 0.07, 0.05, 0.04, 0.03]);
    for (let i = 0; i < further; i++) {
      const s = rng.chance(0.4) ? source : pickWeighted(rng, SOURCES, SOURCE_WEIGHTS);
      records.push({ ...furtherRecord(rng, person, s), source: s });
    }
  }
  pushPerson(out, person, records, DOB_CONFLICTS2);
}

function yearsLater(date, rng) {
  const y = Number(date.slice(0, 4)) + 22 + rng.int(14);
  return y > 2005 ? null : `${y}${date.slice(4, 7)}-${String(1 + rng.int(28)).padStart(2, '0')}`;
}

// The second messy set for seed and size, in submission order.
export function generateMessy2({ seed, records }) {
  const rng = new Rng(seed);
  for (const c of Object.values(COUNTRIES)) c.faker.seed(seed);
  for (const f of [fakerEL, fakerRU, fakerUK]) f.seed(seed);
  const ctx = { taken: new Set(), towns: makeTowns(rng) };
  const out = [];
  let persons = 0;
  const next = () => `p${++persons}`;
  while (out.length < records) {
    const person = makePerson(rng, next(), ctx);
    let partner = null;
    if (rng.chance(0.1) && !person.language) {
      // A household: a partner at the same address with the same landline; both use one e-mail
      // address (the person's) besides their own.
      partner = makePerson(rng, next(), ctx, person.country);
      partner.sex = person.sex === 'female' ? 'male' : 'female';
      for (const k of ['middleName', 'maidenName', 'language', 'nativeFirst', 'nativeLast', 'scheme', 'particle']) delete partner[k];
      names(rng, partner);
      if (rng.chance(0.5)) partner.lastName = person.lastName;
      Object.assign(partner, { address: person.address, landline: person.landline });
      setEmails(rng, partner);
      person.sharedEmail = partner.sharedEmail = person.email;
      if (rng.chance(0.5)) person.email = takeEmail(rng, ctx.taken, localPart(rng, person.firstName, person.lastName, person.dateOfBirth.slice(0, 4)), rng.pick(COUNTRIES[person.country].mail));
    }
    addPerson(rng, out, person, 'first');
    if (partner) addPerson(rng, out, partner, 'household');
    if (rng.chance(0.03) && !person.language) {
      // A parent and a child of the same name at one address, born a generation apart.
      const dob = yearsLater(person.dateOfBirth, rng);
      if (dob) {
        const child = makePerson(rng, next(), ctx, person.country);
        Object.assign(child, { sex: person.sex, firstName: person.firstName, lastName: person.lastName, particle: person.particle, dateOfBirth: dob, address: person.address, landline: person.landline });
        delete child.middleName;
        delete child.maidenName;
        if (person.country === 'US' && rng.chance(0.5)) child.suffix = 'Jr.';
        setEmails(rng, child);
        addPerson(rng, out, child, 'parentChild');
      }
    }
    if (rng.chance(0.08)) {
      // A namesake: the same name, elsewhere or in the same town, with an address of the usual
      // patterns at the providers of the country.
      const other = makePerson(rng, next(), ctx, rng.chance(0.7) ? person.country : undefined);
      for (const k of ['firstName', 'lastName', 'language', 'nativeFirst', 'nativeLast', 'scheme', 'particle']) other[k] = person[k];
      delete other.middleName;
      delete other.maidenName;
      if (other.country === person.country && rng.chance(0.3)) {
        other.address = { ...newAddress(rng, other), town: person.address.town, city: person.address.city, lat: person.address.lat, lng: person.address.lng };
        other.address.postalCode = person.address.town.codes.length ? rng.pick(person.address.town.codes) : '';
      }
      setEmails(rng, other);
      addPerson(rng, out, other, 'namesake');
    }
    if (rng.chance(0.02) && !person.language) {
      const twin = makePerson(rng, next(), ctx, person.country);
      Object.assign(twin, { lastName: person.lastName, particle: person.particle, dateOfBirth: person.dateOfBirth, address: person.address, landline: person.landline });
      delete twin.maidenName;
      if (ARABIC2[person.lastName]) twin.firstName = rng.pick(ARABIC_FIRST[twin.sex]);
      if (fold(twin.firstName) !== fold(person.firstName)) {
        setEmails(rng, twin);
        addPerson(rng, out, twin, 'twin');
      }
    }
    if (rng.chance(0.04) && !person.language) {
      const relative = makePerson(rng, next(), ctx, person.country);
      Object.assign(relative, { lastName: person.lastName, particle: person.particle, address: person.address, landline: person.landline });
      delete relative.maidenName;
      if (fold(relative.firstName) !== fold(person.firstName)) {
        setEmails(rng, relative);
        addPerson(rng, out, relative, 'relative');
      }
    }
  }
  return submissionOrder(rng, out, records);
}

export { CHANGES2 };
