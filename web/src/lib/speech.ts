import { create } from 'zustand';
import { translate } from './i18n';

export interface SpeechSettings {
  engine: string;
  voice: string;
  aiVoice?: string;
  rate: number;
}

interface SpeakingState {
  // the text being read, or none
  speaking: string | null;
}

export const useSpeaking = create<SpeakingState>(() => ({ speaking: null }));

export const SYSTEM_VOICE_UNAVAILABLE = '这台设备没有可用的系统语音';

let settings: SpeechSettings = { engine: 'system', voice: '', rate: 1 };
let current: SpeechSynthesisUtterance | null = null;

// The speech settings as stored: "tts.engine", "tts.voice", "tts.ai_voice", "tts.rate".
export function speechSettingsFrom(values: Record<string, unknown>): SpeechSettings {
  const rate = Number(values['tts.rate']);
  const aiVoice = typeof values['tts.ai_voice'] === 'string' && values['tts.ai_voice'] ? values['tts.ai_voice'] : undefined;
  return {
    engine: typeof values['tts.engine'] === 'string' && values['tts.engine'] ? values['tts.engine'] : 'system',
    voice: typeof values['tts.voice'] === 'string' ? values['tts.voice'] : '',
    aiVoice,
    rate: Number.isFinite(rate) && rate !== 0 ? rate : 1,
  };
}

export const SpeechService = {
  configure(next: SpeechSettings): void {
    settings = { ...next };
  },
  settings(): SpeechSettings {
    return settings;
  },
  // Always the system voice: this build carries no AI voice model, so a stored AI engine setting
  // reads aloud with the system voice too.
  async speak(text: string): Promise<void> {
    stopSpeaking();
    const synth = typeof window !== 'undefined' ? window.speechSynthesis : undefined;
    if (!synth || typeof SpeechSynthesisUtterance === 'undefined') throw new Error(translate(SYSTEM_VOICE_UNAVAILABLE));
    const u = new SpeechSynthesisUtterance(text);
    u.lang = 'en-US';
    u.rate = settings.rate;
    const voice = synth.getVoices().find((v) => v.name === settings.voice || v.voiceURI === settings.voice);
    if (voice) u.voice = voice;
    current = u;
    useSpeaking.setState({ speaking: text });
    await new Promise<void>((resolve) => {
      const done = () => {
        if (current === u) {
          current = null;
          useSpeaking.setState({ speaking: null });
        }
        resolve();
      };
      u.onend = done;
      u.onerror = done;
      synth.speak(u);
    });
  },
};

export function stopSpeaking(): void {
  if (!current && !useSpeaking.getState().speaking) return;
  current = null;
  try {
    window.speechSynthesis?.cancel();
  } catch {
    /* nothing to stop */
  }
  useSpeaking.setState({ speaking: null });
}
