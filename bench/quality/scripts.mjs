// Names in Cyrillic and Greek script written in Latin letters, the way different sources do it:
// "passport" (the machine-readable line of a travel document), "english" (the usual spelling of
// English-language papers) and "german" (the usual spelling of German papers). Ukrainian differs
// from Russian in some letters (г as h, и as y), so the language is given with the text.

const CYRILLIC = {
  //       passport english german
  а: ['a', 'a', 'a'], б: ['b', 'b', 'b'], в: ['v', 'v', 'w'], г: ['g', 'g', 'g'], ґ: ['g', 'g', 'g'],
  д: ['d', 'd', 'd'], е: ['e', 'e', 'e'], ё: ['e', 'yo', 'jo'], є: ['ie', 'ye', 'je'],
  ж: ['zh', 'zh', 'sch'], з: ['z', 'z', 's'], и: ['i', 'i', 'i'], і: ['i', 'i', 'i'],
  ї: ['i', 'yi', 'ji'], й: ['i', 'y', 'j'], к: ['k', 'k', 'k'], л: ['l', 'l', 'l'], м: ['m', 'm', 'm'],
  н: ['n', 'n', 'n'], о: ['o', 'o', 'o'], п: ['p', 'p', 'p'], р: ['r', 'r', 'r'], с: ['s', 's', 's'],
  т: ['t', 't', 't'], у: ['u', 'u', 'u'], ф: ['f', 'f', 'f'], х: ['kh', 'kh', 'ch'],
  ц: ['ts', 'ts', 'z'], ч: ['ch', 'ch', 'tsch'], ш: ['sh', 'sh', 'sch'], щ: ['shch', 'shch', 'schtsch'],
  ъ: ['ie', '', ''], ы: ['y', 'y', 'y'], ь: ['', '', ''], э: ['e', 'e', 'e'], ю: ['iu', 'yu', 'ju'],
  я: ['ia', 'ya', 'ja'], '’': ['', '', ''], "'": ['', '', ''],
};
// Ukrainian letters that differ from the Russian reading.
const UKRAINIAN = { г: ['h', 'h', 'h'], и: ['y', 'y', 'y'], е: ['e', 'e', 'e'] };

const GREEK_PAIRS = {
  //        passport english german
  ου: ['ou', 'ou', 'u'], αι: ['ai', 'e', 'ai'], ει: ['ei', 'i', 'ei'], οι: ['oi', 'i', 'oi'],
  μπ: ['mp', 'b', 'mp'], ντ: ['nt', 'd', 'nt'], γγ: ['ng', 'ng', 'ng'], γκ: ['gk', 'g', 'gk'],
  αυ: ['av', 'av', 'aw'], ευ: ['ev', 'ev', 'ew'],
};
const GREEK = {
  α: ['a', 'a', 'a'], β: ['v', 'v', 'w'], γ: ['g', 'g', 'g'], δ: ['d', 'd', 'd'], ε: ['e', 'e', 'e'],
  ζ: ['z', 'z', 's'], η: ['i', 'i', 'i'], θ: ['th', 'th', 'th'], ι: ['i', 'i', 'i'], κ: ['k', 'k', 'k'],
  λ: ['l', 'l', 'l'], μ: ['m', 'm', 'm'], ν: ['n', 'n', 'n'], ξ: ['x', 'x', 'x'], ο: ['o', 'o', 'o'],
  π: ['p', 'p', 'p'], ρ: ['r', 'r', 'r'], σ: ['s', 's', 's'], ς: ['s', 's', 's'], τ: ['t', 't', 't'],
  υ: ['y', 'i', 'y'], φ: ['f', 'f', 'ph'], χ: ['ch', 'h', 'ch'], ψ: ['ps', 'ps', 'ps'], ω: ['o', 'o', 'o'],
};

export const SCHEMES = ['passport', 'english', 'german'];

function capitalise(word) {
  return word.replace(/(^|[\s-])(\p{L})/gu, (m, sep, ch) => sep + ch.toUpperCase());
}

// The text in Latin letters under the scheme; language is 'ru', 'uk' or 'el'.
export function romanise(text, language, scheme) {
  const k = SCHEMES.indexOf(scheme);
  if (k < 0) throw new Error(`unknown scheme ${scheme}`);
  const lower = text.normalize('NFD').replace(/\p{M}/gu, '').normalize('NFC').toLowerCase();
  let out = '';
  for (let i = 0; i < lower.length; i++) {
    const ch = lower[i];
    if (language === 'el') {
      const pair = GREEK_PAIRS[lower.slice(i, i + 2)];
      if (pair) {
        out += pair[k];
        i += 1;
        continue;
      }
      out += GREEK[ch] ? GREEK[ch][k] : ch;
    } else {
      const table = language === 'uk' && UKRAINIAN[ch] ? UKRAINIAN : CYRILLIC;
      out += table[ch] ? table[ch][k] : ch;
    }
  }
  return capitalise(out);
}

// Russian, Ukrainian and Greek given names and family names in their own script; a family name
// is [male form, female form].
export const NATIVE = {
  ru: {
    male: ['Александр', 'Дмитрий', 'Сергей', 'Андрей', 'Алексей', 'Михаил', 'Иван', 'Николай',
      'Владимир', 'Евгений', 'Юрий', 'Константин', 'Григорий', 'Фёдор', 'Вячеслав'],
    female: ['Ольга', 'Наталья', 'Екатерина', 'Юлия', 'Татьяна', 'Анастасия', 'Мария', 'Ирина',
      'Светлана', 'Ксения', 'Людмила', 'Евгения', 'Дарья', 'Елена'],
    last: [['Иванов', 'Иванова'], ['Смирнов', 'Смирнова'], ['Кузнецов', 'Кузнецова'],
      ['Попов', 'Попова'], ['Соколов', 'Соколова'], ['Лебедев', 'Лебедева'], ['Новиков', 'Новикова'],
      ['Морозов', 'Морозова'], ['Волков', 'Волкова'], ['Жуков', 'Жукова'], ['Щербаков', 'Щербакова'],
      ['Зайцев', 'Зайцева'], ['Фёдоров', 'Фёдорова'], ['Чернышёв', 'Чернышёва'], ['Яковлев', 'Яковлева'],
      ['Белоусов', 'Белоусова'], ['Хохлов', 'Хохлова'], ['Журавлёв', 'Журавлёва']],
  },
  uk: {
    male: ['Олександр', 'Дмитро', 'Сергій', 'Андрій', 'Олексій', 'Михайло', 'Іван', 'Микола',
      'Володимир', 'Юрій', 'Григорій', 'Богдан', 'Тарас', 'Євген'],
    female: ['Ольга', 'Наталія', 'Катерина', 'Юлія', 'Тетяна', 'Анастасія', 'Марія', 'Ірина',
      'Світлана', 'Оксана', 'Людмила', 'Галина', 'Олена', 'Ганна'],
    last: [['Коваленко'], ['Шевченко'], ['Бондаренко'], ['Ткаченко'], ['Кравченко'], ['Олійник'],
      ['Шевчук'], ['Поліщук'], ['Бойко'], ['Мельник'], ['Лисенко'], ['Гнатюк'], ['Харченко'],
      ['Захарченко'], ['Ярошенко'], ['Головко'], ['Гуменюк'], ['Щербина']],
  },
  el: {
    male: ['Γεώργιος', 'Δημήτριος', 'Κωνσταντίνος', 'Ιωάννης', 'Νικόλαος', 'Παναγιώτης',
      'Χρήστος', 'Βασίλειος', 'Αθανάσιος', 'Ευάγγελος', 'Σπυρίδων', 'Θεόδωρος'],
    female: ['Μαρία', 'Ελένη', 'Αικατερίνη', 'Βασιλική', 'Σοφία', 'Αγγελική', 'Γεωργία',
      'Δήμητρα', 'Ευαγγελία', 'Χριστίνα', 'Παρασκευή', 'Ειρήνη'],
    last: [['Παπαδόπουλος', 'Παπαδοπούλου'], ['Παππάς', 'Παππά'], ['Οικονόμου'],
      ['Γεωργίου'], ['Νικολάου'], ['Παπαγεωργίου'], ['Βασιλείου'], ['Ιωάννου'],
      ['Κωνσταντινίδης', 'Κωνσταντινίδου'], ['Μαυρίδης', 'Μαυρίδου'], ['Αντωνίου'],
      ['Χατζηδάκης', 'Χατζηδάκη'], ['Ευαγγέλου'], ['Θεοδωρίδης', 'Θεοδωρίδου'], ['Δημητρίου']],
  },
};
