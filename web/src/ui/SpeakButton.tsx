import { Square, Volume2 } from 'lucide-react';
import { translate } from '../lib/i18n';
import { SpeechService, stopSpeaking, useSpeaking } from '../lib/speech';
import { showToast } from '../lib/toast';
import { toErrorInfo } from '../lib/core';

// Reads the text aloud with the system voice; a second click stops it.
export function SpeakButton({ text, size = 16 }: { text: string; size?: number }) {
  const active = useSpeaking((s) => s.speaking === text);
  const label = active ? translate('停止朗读') : translate('朗读');
  return (
    <button
      type="button"
      className={`icon-btn speak-btn${active ? ' on' : ''}`}
      aria-label={label}
      title={label}
      onClick={() => {
        if (active) {
          stopSpeaking();
          return;
        }
        SpeechService.speak(text).catch((e) => showToast(toErrorInfo(e).message, { kind: 'err' }));
      }}
    >
      {active ? <Square size={size} /> : <Volume2 size={size} />}
    </button>
  );
}
